// SPDX-License-Identifier: BSD-2-Clause
// The start that the programs playing and recording one timeslot share: the span name's
// check, the connection and layer 1.

#define VEXA_SOURCE_FILE "vexa_apilib"
#include "vexa_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void vexa_check_span_name(const char *span)
{
    if (strlen(span) > VEXA_MAX_SPAN_NAME) {
        fprintf(stderr, "span names have at most %zu characters, not '%s'. Aborting\n",
                VEXA_MAX_SPAN_NAME, span);
        exit(-1);
    }
}

void vexa_connect_to_span(VEXA_api *api, const char *hostname, const char *span, int verbose,
                          int l1_is_set_up)
{
    win32_specific_startup();
    if (vexa_connect(api, hostname, verbose) != 0)
        die("Unable to connect to the VEXA. Giving up.");
    char pcm_name[20];
    snprintf(pcm_name, sizeof pcm_name, "pcm%s", span);
    if (!l1_is_set_up)
        vexa_set_single(api, pcm_name, "status", "enabled");
}
