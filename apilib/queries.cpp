// SPDX-License-Identifier: BSD-2-Clause
// Queries: one resource's attributes, the inventory, the schedule, one job, and the
// text resources (logs, start script) whose answer is followed by the text itself.
// Result lists are built from the answer's own strings, detached from the tree.

#define VEXA_SOURCE_FILE "vexa_apilib"
#include "vexa_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static const char *const text_resources[] = {
    "system_log",         "system_log_recent",      "start_script",
    "application_log",    "application_log_recent", "standby_application_log",
    "standby_system_log",
};

int is_text_following_resource_query(const char *name)
{
    for (const char *text_resource : text_resources)
        if (strcmp(name, text_resource) == 0)
            return 1;
    return 0;
}

// Sends one query, formatted from a template with one text, and returns the first
// answer that is not an event (none when nothing could be read).
static VEXA_resp *ask(VEXA_api *api, const char *format, const char *arg)
{
    char command[MAX_COMMAND];
    snprintf(command, sizeof command, format, arg);
    api_write(api, command);
    return vexa_next_non_event(api);
}

static VEXA_resp *ask_resource(VEXA_api *api, const char *name)
{
    return ask(api, "<query><resource name='%s'/></query>", name);
}

// A state answer about exactly one resource.
static int is_one_resource(const VEXA_resp *resp)
{
    return resp->type == VEXA_RESP_STATE && resp->n_children == 1 &&
           resp->children[0].type == VEXA_RESP_RESOURCE;
}

static VEXA_attribute *new_list(int count)
{
    return static_cast<VEXA_attribute *>(
        checked_malloc(static_cast<size_t>(count) * sizeof(VEXA_attribute)));
}

// Entry i of a list from the given attributes of `node`, which must have the
// expected element type; anything else in a list is an answer no caller can read.
static void take_pair(VEXA_attribute *entry, VEXA_resp *node, VEXA_resp_type type, const char *key,
                      const char *value)
{
    if (node->type != type)
        die("invalid response from VEXA");
    entry->key = vexa_attribute_value_and_clear(node, key);
    entry->value = value ? vexa_attribute_value_and_clear(node, value) : nullptr;
}

int vexa_query_resource_attribute(VEXA_api *api, const char *name, const char *key, char *result,
                                  int max_result)
{
    vexa_assert(api);
    vexa_assert(name);
    vexa_assert(key);
    vexa_assert(result);
    vexa_assert(max_result > 1);
    result[0] = '\0';
    int code = -6;
    VEXA_resp *resp = ask_resource(api, name);
    if (!resp)
        return -9;
    if (!is_one_resource(resp)) {
        vexa_free_resp(resp);
        return -1;
    }
    VEXA_resp *resource = &resp->children[0];
    for (int i = 0; i < resource->n_children; i++) {
        VEXA_resp *attribute = &resource->children[i];
        vexa_assert(attribute->type == VEXA_RESP_ATTRIBUTE);
        const char *attribute_name = vexa_attribute_value(attribute, "name");
        const char *attribute_value = vexa_attribute_value(attribute, "value");
        vexa_assert(attribute_name);
        vexa_assert(attribute_value);
        // No early stop: a later attribute of the same name wins.
        if (strcmp(attribute_name, key) == 0) {
            snprintf(result, static_cast<size_t>(max_result), "%s", attribute_value);
            code = 0;
        }
    }
    vexa_free_resp(resp);
    return code;
}

// Reads the text message that follows a text resource's answer into a new buffer.
// On failure the buffer is freed and the reader's code returned.
static int read_text_body(VEXA_api *api, char **text_out)
{
    char *text = static_cast<char *>(checked_malloc(MAX_TEXT_RESOURCE));
    int code = next_api_response(api, text, MAX_TEXT_RESOURCE);
    if (code != 0) {
        free(text);
        return code;
    }
    *text_out = text;
    return 0;
}

static char *copy_text(const char *text)
{
    size_t length = strlen(text);
    char *copy = static_cast<char *>(checked_malloc(length + 1));
    memcpy(copy, text, length + 1);
    return copy;
}

// A one-resource answer as a list; a text resource gets "log_body" as last entry.
static int resource_list(VEXA_api *api, const char *name, VEXA_resp *resp,
                         VEXA_attribute **attributes, int *n_attributes)
{
    VEXA_resp *resource = &resp->children[0];
    int count = resource->n_children;
    *n_attributes = count;
    *attributes = nullptr;
    char *text = nullptr;
    if (is_text_following_resource_query(name)) {
        int code = read_text_body(api, &text);
        if (code != 0)
            return code;
        *n_attributes = count + 1;
    }
    VEXA_attribute *list = new_list(*n_attributes);
    if (text) {
        list[count].key = copy_text("log_body");
        list[count].value = text;
    }
    for (int i = 0; i < count; i++)
        take_pair(&list[i], &resource->children[i], VEXA_RESP_ATTRIBUTE, "name", "value");
    *attributes = list;
    return 0;
}

// The schedule: one entry per job, id and owner. The first child decides whether a
// state answer is a schedule; one without children is an empty schedule.
static int is_schedule(const char *name, const VEXA_resp *resp)
{
    return resp->type == VEXA_RESP_STATE && strcmp(name, "schedule") == 0 &&
           (resp->n_children == 0 || resp->children[0].type == VEXA_RESP_JOB);
}

static void children_list(VEXA_resp *resp, VEXA_resp_type type, const char *key, const char *value,
                          VEXA_attribute **attributes, int *n_attributes)
{
    VEXA_attribute *list = new_list(resp->n_children);
    for (int i = 0; i < resp->n_children; i++)
        take_pair(&list[i], &resp->children[i], type, key, value);
    *attributes = list;
    *n_attributes = resp->n_children;
}

int query_single_resource(VEXA_api *api, const char *name, VEXA_attribute **attributes,
                          int *n_attributes)
{
    vexa_assert(api);
    vexa_assert(name);
    vexa_assert(attributes);
    vexa_assert(n_attributes);
    VEXA_resp *resp = ask_resource(api, name);
    if (!resp)
        return -9;
    int code = -1;
    if (is_one_resource(resp)) {
        code = resource_list(api, name, resp, attributes, n_attributes);
    } else if (is_schedule(name, resp)) {
        children_list(resp, VEXA_RESP_JOB, "id", "owner", attributes, n_attributes);
        code = 0;
    }
    vexa_free_resp(resp);
    return code;
}

int query_inventory(VEXA_api *api, VEXA_attribute **attributes, int *n_attributes)
{
    vexa_assert(api);
    vexa_assert(attributes);
    vexa_assert(n_attributes);
    api_write(api, "<query><resource name='inventory'/></query>");
    VEXA_resp *resp = vexa_next_non_event(api);
    if (!resp)
        return -9;
    int code = -1;
    if (resp->type == VEXA_RESP_STATE) {
        children_list(resp, VEXA_RESP_RESOURCE, "name", nullptr, attributes, n_attributes);
        code = 0;
    }
    vexa_free_resp(resp);
    return code;
}

int vexa_query_resource(VEXA_api *api, const char *name, VEXA_attribute **attributes,
                        int *n_attributes)
{
    if (name && strcmp(name, "inventory") == 0)
        return query_inventory(api, attributes, n_attributes);
    return query_single_resource(api, name, attributes, n_attributes);
}

int vexa_query_job(VEXA_api *api, const char *id, char *owner, VEXA_attribute **attributes,
                   int *n_attributes)
{
    vexa_assert(api);
    vexa_assert(id);
    vexa_assert(attributes);
    vexa_assert(n_attributes);
    VEXA_resp *resp = ask(api, "<query><job id='%s'/></query>", id);
    if (!resp)
        return -9;
    int code = -1;
    if (resp->type == VEXA_RESP_STATE && resp->n_children == 1) {
        VEXA_resp *job = &resp->children[0];
        const char *job_owner = vexa_attribute_value(job, "owner");
        snprintf(owner, 20, "%s", job_owner ? job_owner : "");
        children_list(job, VEXA_RESP_ATTRIBUTE, "name", "value", attributes, n_attributes);
        code = 0;
    }
    vexa_free_resp(resp);
    return code;
}

void vexa_free_attributes(VEXA_attribute *attributes, int n_attributes)
{
    vexa_assert(attributes);
    for (int i = 0; i < n_attributes; i++) {
        free(attributes[i].key);
        free(attributes[i].value);
    }
    free(attributes);
}
