// SPDX-License-Identifier: BSD-2-Clause
// Connection, hardware description, layer-1 set-up and signalling events.

#define VEXA_SOURCE_FILE "sigtap"
#include "setup.h"

#include "pcap_writer.h"

#include <cstdio>
#include <cstring>

VEXA_event_handler default_event_handler;

void check_channels_fit(const Capture_options *options)
{
    int sdh = options->n_channels > 0 && is_sdh_name(options->channels[0].span);
    if (sdh && options->protocol == PROTOCOL_MTP2)
        die("MTP2 monitoring needs E1/T1 timeslots; an SDH path has none. Abort.");
    if (sdh && options->protocol == PROTOCOL_LAPD)
        die("LAPD monitoring needs an E1/T1 timeslot; an SDH path has none. Abort.");
    if (!options->skip_l1) {
        const char *names[MAX_SOURCES];
        int n_names;
        build_sources_list(options->channels, options->n_channels, names, &n_names);
    }
    if (options->format == FORMAT_PCAPNG)
        check_interface_names(options->channels, options->n_channels);
}

void connect_to_vexa(VEXA_api *api, const Capture_options *options)
{
    if (vexa_connect(api, options->unit_address, options->verbose) != 0)
        die("Unable to connect to the VEXA. Giving up.");
    default_event_handler = api->event_handler;
    api->event_handler = event_handler;
}

static void query_architecture(VEXA_api *api, char *architecture, int size)
{
    if (vexa_query_resource_attribute(api, "board", "architecture", architecture, size) != 0)
        die("Unable to query hardware architecture. Giving up.");
}

void read_hw_description(VEXA_api *api, const char *address)
{
    char architecture[10];
    query_architecture(api, architecture, sizeof architecture);
    int length = snprintf(hw_description, sizeof hw_description, "sigtap (Melquor %s %s)",
                          architecture, address);
    if (length < 0 || length >= static_cast<int>(sizeof hw_description))
        die("Hardware description is too long");
}

void build_sources_list(const Channel *channels, int count, const char **names, int *n_names)
{
    *n_names = 0;
    for (int c = 0; c < count; c++) {
        const char *span = channels[c].span;
        int at = 0;
        while (at < *n_names && strcmp(names[at], span) < 0)
            at++;
        if (at < *n_names && strcmp(names[at], span) == 0)
            continue;
        if (*n_names == MAX_SOURCES)
            die("More than 128 different spans or SDH paths given. Abort.");
        memmove(&names[at + 1], &names[at], (*n_names - at) * sizeof names[0]);
        names[at] = span;
        (*n_names)++;
    }
}

void enable_l1(VEXA_api *api, const Channel *channels, int count, int monitor_20db)
{
    const char *names[MAX_SOURCES];
    int n_names;
    build_sources_list(channels, count, names, &n_names);
    char architecture[10];
    query_architecture(api, architecture, sizeof architecture);
    int electrical = strncmp(architecture, "vexa", 4) == 0;
    // Span names were checked on the command line; an SDH path name is checked here,
    // before the first layer-1 command, since electrical ports prefix it with "pcm".
    for (int i = 0; electrical && i < n_names; i++)
        check_span_name_length(names[i]);
    for (int i = 0; i < n_names; i++) {
        if (electrical)
            enable_electrical_l1(api, names[i], monitor_20db);
        else
            enable_optical_l1(api, names[i], monitor_20db);
    }
}

void enable_electrical_l1(VEXA_api *api, const char *span, int monitor_20db)
{
    static const VEXA_attribute attributes[] = {
        {(char *)"status", (char *)"enabled"},
        {(char *)"tx_enabled", (char *)"false"},
        {(char *)"monitoring", (char *)"true"},
    };
    char span_name[20];
    vexa_assert(sizeof(span_name) > (strlen(span) + strlen("pcm")));
    snprintf(span_name, sizeof span_name, "pcm%s", span);
    if (vexa_set(api, span_name, attributes, monitor_20db ? 3 : 2) != 0)
        die("Setting up L1 failed. (-v switch gives more information)");
}

void enable_optical_l1(VEXA_api *api, const char *name, int monitor_20db)
{
    static const VEXA_attribute atm_payload[] = {{(char *)"payload", (char *)"ATM"}};
    char port[20];
    snprintf(port, sizeof port, "%s", name);
    int count = 0;
    if (is_sdh_name(port)) {
        port[4] = '\0';  // "sdh1:hop1_1" is set up as its port "sdh1"
        count = 1;
    }
    if (monitor_20db)
        fprintf(stderr, "Warning: ignoring -m switch on optical hardware.\n");
    if (vexa_enable(api, port, atm_payload, count) != 0)
        die("Setting up L1 failed. (-v switch gives more information)");
}

void event_handler(VEXA_api *api, VEXA_resp *resp)
{
    vexa_assert(api);
    vexa_assert(resp);
    vexa_assert(resp->type == VEXA_RESP_EVENT);
    vexa_assert(resp->n_children == 1);
    VEXA_resp *child = &resp->children[0];
    switch (child->type) {
    case VEXA_RESP_ATM_MESSAGE:
    case VEXA_RESP_F_RELAY_MESSAGE:
    case VEXA_RESP_LAPD_MESSAGE:
    case VEXA_RESP_MTP2_MESSAGE: {
        const char *id = vexa_attribute_value(child, "id");
        const char *value = vexa_attribute_value(child, "value");
        char stamp[VEXA_TIMESTAMP_SIZE];
        vexa_timestamp(stamp, sizeof stamp);
        vexa_print_unit_text(stderr, "%ssignalling job %s changed state to '%s'\n", stamp,
                             id ? id : "", value ? value : "");
        break;
    }
    case VEXA_RESP_SDH_MESSAGE: break;
    default: default_event_handler(api, resp);
    }
}
