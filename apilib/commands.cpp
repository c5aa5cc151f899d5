// SPDX-License-Identifier: BSD-2-Clause
// Simple resource commands (delete, disable, enable, set, reset, unmap, map) and the
// formatters that turn attribute lists into XML.

#define VEXA_SOURCE_FILE "vexa_apilib"
#include "vexa_internal.h"

#include <cstdio>
#include <cstring>

// Formats one entry per attribute with `format` (two %s: key, value) at the end of
// the text so far. Text that does not fit is cut; the length still counts it.
static int format_attribute_list(char *buffer, int buffer_size, const char *format,
                                 const VEXA_attribute *attributes, int n_attributes)
{
    vexa_assert(buffer && buffer_size > 0);
    buffer[0] = '\0';
    int length = 0;
    for (int i = 0; attributes && i < n_attributes; i++) {
        int room = length < buffer_size ? buffer_size - length : 0;
        char *end = room > 0 ? buffer + length : nullptr;
        int added = snprintf(end, static_cast<size_t>(room), format, attributes[i].key,
                             attributes[i].value);
        vexa_assert(added >= 0);
        length += added;
    }
    return length;
}

int kv_to_tags(char *buffer, int buffer_size, const VEXA_attribute *attributes, int n_attributes)
{
    return format_attribute_list(buffer, buffer_size, "<attribute name='%s' value='%s'/>",
                                 attributes, n_attributes);
}

int kv_to_attributes(char *buffer, int buffer_size, const VEXA_attribute *attributes,
                     int n_attributes)
{
    return format_attribute_list(buffer, buffer_size, " %s='%s'", attributes, n_attributes);
}

int vexa_enable_or_set(const char *command, VEXA_api *api, const char *name,
                       const VEXA_attribute *attributes, int n_attributes)
{
    const char *resource = name;
    vexa_assert(api);
    vexa_assert(resource);
    char text[MAX_COMMAND];
    int length = snprintf(text, sizeof text, "<%s name='%s'>", command, resource);
    if (length < 0 || length >= MAX_COMMAND)
        return -1;
    length += kv_to_tags(text + length, MAX_COMMAND - length, attributes, n_attributes);
    if (length >= MAX_COMMAND)
        return -1;
    length += snprintf(text + length, static_cast<size_t>(MAX_COMMAND - length), "</%s>", command);
    // A command that does not fit would reach the unit cut short: refuse it instead.
    if (length >= MAX_COMMAND)
        return -1;
    api_write(api, text);
    return check_api_response(api, VEXA_RESP_OK, nullptr) == 0 ? 0 : -1;
}

int vexa_enable(VEXA_api *api, const char *name, const VEXA_attribute *attributes, int n_attributes)
{
    return vexa_enable_or_set("enable", api, name, attributes, n_attributes);
}

int vexa_set(VEXA_api *api, const char *name, const VEXA_attribute *attributes, int n_attributes)
{
    return vexa_enable_or_set("set", api, name, attributes, n_attributes);
}

int vexa_set_single(VEXA_api *api, const char *name, const char *key, const char *value)
{
    VEXA_attribute single[1] = {{const_cast<char *>(key), const_cast<char *>(value)}};
    return vexa_set(api, name, single, 1);
}

int vexa_delete(VEXA_api *api, const char *id)
{
    return single_arg_ok_response(api, "<delete id='%s'/>", id);
}

int vexa_disable(VEXA_api *api, const char *name)
{
    return single_arg_ok_response(api, "<disable name='%s'/>", name);
}

int vexa_reset(VEXA_api *api, const char *name)
{
    return single_arg_ok_response(api, "<reset><resource name='%s'/></reset>", name);
}

int vexa_unmap(VEXA_api *api, const char *name)
{
    return single_arg_ok_response(api, "<unmap name='%s'/>", name);
}

// Copies at most size - 1 characters and always terminates.
static void copy_cut(char *target, int size, const char *text)
{
    snprintf(target, static_cast<size_t>(size), "%s", text);
}

int vexa_map(VEXA_api *api, const char *sdh_source, char *name, int max_name)
{
    vexa_assert(api);
    vexa_assert(name);
    vexa_assert(max_name > 1);
    name[0] = '\0';
    char command[MAX_COMMAND];
    snprintf(command, sizeof command, "<map target_type='pcm_source'><sdh_source name='%s'/></map>",
             sdh_source);
    api_write(api, command);
    VEXA_resp *resp = vexa_next_non_event(api);
    if (!resp)
        return -9;
    int result = -1;
    // The new pcm source's name is the value of the answer's first attribute; an
    // answer without any attribute names nothing and counts as a refusal.
    if (resp->type == VEXA_RESP_RESOURCE && resp->n_attributes > 0 && resp->attributes[0].value) {
        copy_cut(name, max_name, resp->attributes[0].value);
        result = 0;
    }
    vexa_free_resp(resp);
    return result;
}
