// SPDX-License-Identifier: BSD-2-Clause
// The capture dialog's values as sigtap's capture options.

#define VEXA_SOURCE_FILE "vexa-extcap"
#include "extcap.h"
#include "units.h"

#include <cstdio>
#include <cstring>

// A bound on the words of the Channels text, far above what 400 channels need.
constexpr int MAX_CHANNEL_WORDS = MAX_CHANNELS * MAX_TIMESLOTS;

// sigtap's channel grammar takes words followed by the output name, which the FIFO
// replaces here.
static void read_channels(char *text, Capture_options *options)
{
    static char *words[MAX_CHANNEL_WORDS + 1];
    static char placeholder[] = "-";
    const char *blanks = " \t\r\n";
    int n = 0;
    for (char *word = strtok(text, blanks); word != nullptr; word = strtok(nullptr, blanks)) {
        if (n == MAX_CHANNEL_WORDS)
            die("Too many channel arguments. Abort.");
        words[n++] = word;
    }
    if (n == 0)
        die("No channels given (Channels in the capture options). Abort.");
    words[n++] = placeholder;
    arguments_to_channels(n, words, options->channels, &options->n_channels);
    if (options->n_channels == 0)
        die("No timeslots given. Abort.");
}

// The span (with its timeslots) or SDH path the selector chose, instead of the Channels
// text.
static void read_chosen_span(const char *span, const char *timeslots, Capture_options *options)
{
    static char text[200];
    if (timeslots == nullptr)
        timeslots = "";
    if (strlen(span) > 60 || strlen(timeslots) > 120)
        die("The span or the timeslots are too long (Span or SDH path, Timeslots). Abort.");
    if (strncmp(span, "sdh", 3) == 0)
        snprintf(text, sizeof text, "%s", span);
    else
        snprintf(text, sizeof text, "%s %s", span, timeslots);
    read_channels(text, options);
}

static void read_atm(const char *text, Capture_options *options)
{
    const char *rest = text;
    if (!scan_int(&rest, &options->vpi) || *rest++ != ':' || !scan_int(&rest, &options->vci))
        die("ATM VPI:VCI must be two numbers, e.g. 0:5. Abort.");
    if (options->vpi < 0 || options->vpi > 255 || options->vci < 0 || options->vci > 65535)
        die("ATM VPI must be 0 to 255 and VCI 0 to 65535. Abort.");
}

// The bandwidths an MTP-2 monitor takes.
static void read_bandwidth(const char *text, Capture_options *options)
{
    if (!scan_prefixed_int(text, "", &options->bandwidth) ||
        (options->bandwidth != 64 && options->bandwidth != 56 && options->bandwidth != 48))
        die("MTP-2 bandwidth must be a number of kbit/s (64, 56 or 48). Abort.");
}

// "vexa", or a unit of the units file, whose address is the unit address unless the
// dialog gives one.
void read_interface(Extcap_request *request)
{
    if (request->interface != nullptr && strcmp(request->interface, EXTCAP_INTERFACE) == 0)
        return;
    static Units units;
    load_units(&units, nullptr);
    const Unit_entry *unit = find_unit(&units, request->interface);
    if (unit == nullptr && units.count == 0)
        die("vexa-extcap: the only interface is vexa (--extcap-interface vexa)");
    if (unit == nullptr) {
        char message[MAX_UNITS_PATH + 300];
        snprintf(message, sizeof message,
                 "vexa-extcap: no interface %.100s: the interfaces are vexa and the units of "
                 "%s (vexa-extcap --extcap-interfaces lists them)",
                 request->interface != nullptr ? request->interface : "given", units.path);
        die(message);
    }
    if (request->unit == nullptr || request->unit[0] == '\0')
        request->unit = unit->address;
}

void dialog_to_options(Extcap_request *request, Capture_options *options)
{
    read_interface(request);
    int filter_drops_fisu = 0;
    if (!read_capture_filter(request->capture_filter, &filter_drops_fisu))
        refuse_capture_filter(request->capture_filter);
    if (request->unit == nullptr || request->unit[0] == '\0')
        die("No unit address given (Unit address in the capture options). Abort.");

    set_default_options(options);
    options->unit_address = request->unit;
    options->drop_fisu = request->drop_fisu;
    options->esnf = request->esnf;
    options->skip_l1 = request->skip_l1;
    options->monitor_20db = request->monitor_20db;
    // The library echoes every command and answer; the error sink decides what of it
    // shows (diagnostics.cpp).
    options->verbose = 1;
    if (request->protocol != nullptr && !set_protocol_word(request->protocol, options))
        die("Protocol must be one of mtp2, lapd, aal0, aal2, aal5, raw. Abort.");
    if (filter_drops_fisu && options->protocol != PROTOCOL_MTP2)
        die("The capture filter \"not fisu\" is for MTP-2 captures only. Abort.");
    options->drop_fisu |= filter_drops_fisu;
    if (request->atm != nullptr)
        read_atm(request->atm, options);
    if (request->bandwidth != nullptr)
        read_bandwidth(request->bandwidth, options);
    if (request->span != nullptr && request->span[0] != '\0' &&
        strcmp(request->span, SPAN_FROM_CHANNELS) != 0) {
        read_chosen_span(request->span, request->timeslots, options);
    } else {
        if (request->channels == nullptr)
            die("No channels given (Channels in the capture options). Abort.");
        read_channels(request->channels, options);
    }
    check_channels_fit(options);
}
