// SPDX-License-Identifier: BSD-2-Clause
// dchanterm: runs ISDN LAPD on one timeslot of a unit and acts as a minimal terminal
// on top of it. The unit runs the data link; this program asks for it to be
// established, sends "hello world" whenever the unit confirms it, asks again whenever
// it is released, and prints every primitive the unit sends (bytes from the line that
// are not printable ASCII as '.'), serving the unit's events as they come.

#define VEXA_SOURCE_FILE "dchanterm"
#include "build_info.h"
#include "terminal.h"
#include "platform.h"
#include "vexa_api.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

constexpr int MAX_SPAN_NAME = 16;  // "pcm" + the span name fills a 20-byte text

static void usage(void)
{
    fprintf(stderr, "dchanterm git_head: %s build_hostname: %s\n", git_head, build_hostname);
    fputs("\n"
          "dchanterm [-v] <VEXA-IP> <span> <timeslot> [<end>]\n"
          "\n"
          "Enable ISDN LAPD on the specified timeslot.\n"
          "\n"
          "-v: print the API commands and responses (verbose)\n"
          "<VEXA-IP> is the VEXA's IP address or hostname\n"
          "<span> is the E1/T1 interface, e.g. '1A'\n"
          "<timeslot> is the timeslot, 1--31\n"
          "<end> is either 'user' (default) or 'network'\n"
          "Typical use:\n"
          "./dchanterm 172.16.1.10 1A 16\n",
          stderr);
    exit(-1);
}

static void enable_l1(VEXA_api *api, const char *span)
{
    char pcm_name[20];
    vexa_assert(sizeof(pcm_name) > (strlen(span) + strlen("pcm")));
    snprintf(pcm_name, sizeof pcm_name, "pcm%s", span);
    char status[] = "status", enabled[] = "enabled", framing[] = "framing",
         multiframe[] = "multiframe";
    VEXA_attribute attributes[] = {{status, enabled}, {framing, multiframe}};
    if (vexa_set(api, pcm_name, attributes, 2) != 0)
        die("<set> command failed (-v shows more information)");
    sleep_seconds(1);
}

static int setup_lapd(VEXA_api *api, const char *span, int timeslot, const char *end)
{
    int port = 0;
    int listen_socket = vexa_make_listen_socket(&port);
    if (timeslot < 1 || timeslot > 31) {
        fprintf(stderr, "valid timeslots are 1--31, not %d. Aborting\n", timeslot);
        exit(-1);
    }
    char job_id[20];
    if (vexa_new_lapd_layer(api, 0, span, timeslot, end, 0, 0, job_id, api->my_ip, port) != 0)
        die("starting LAPD failed. (re-run with -v for more information)");
    return vexa_wait_for_accept(api, listen_socket);
}

int main(int argc, char **argv)
{
    int verbose = 0;
    const VEXA_option options[] = {{'v', &verbose, VEXA_FLAG}};
    int first = vexa_read_options(argc, argv, options, std::size(options), VEXA_FIRST_LETTER);
    int remaining = argc - first;
    if (first < 0 || (remaining != 3 && remaining != 4))
        usage();
    const char *end = remaining == 4 ? argv[first + 3] : "user";
    if (strcmp(end, "user") != 0 && strcmp(end, "network") != 0)
        usage();
    const char *span = argv[first + 1];
    terminal_line("end is %s\n", end);
    if (strlen(span) > MAX_SPAN_NAME) {
        fprintf(stderr, "span name '%s' is longer than %d characters. Aborting\n", span,
                MAX_SPAN_NAME);
        exit(-1);
    }
    win32_specific_startup();
    VEXA_api api;
    if (vexa_connect(&api, argv[first], verbose) != 0)
        die("Unable to connect to the VEXA. Giving up.");
    enable_l1(&api, span);
    int timeslot = checked_atoi(argv[first + 2]);
    int data_socket = setup_lapd(&api, span, timeslot, end);
    fputs("lapd started, press ^C to abort\n", stderr);
    dump_incoming_lapd(&api, data_socket);
}
