// SPDX-License-Identifier: BSD-2-Clause
// crosslink: connects timeslots of a unit to other timeslots, one connection job per
// group of four arguments, then keeps the control connection alive until it is
// stopped; ending the program ends the connections.

#define VEXA_SOURCE_FILE "crosslink"
#include "build_info.h"
#include "vexa_api.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

static void usage(void)
{
    fprintf(stderr, "crosslink git_head: %s build_hostname: %s\n", git_head, build_hostname);
    fputs("\n"
          "crosslink [-v] <VEXA-IP> <src span> <src ts> <dst span> <dest ts> ...\n"
          "Connect the given timeslot a VEXA.\n"
          "\n"
          "Multiple sources and sinks can be given. You may want\n"
          "to use 'resattr' to set up L1 before starting.\n"
          "\n"
          "-v: print the API commands and responses (verbose)\n"
          "<VEXA-IP> is the VEXA's IP address or hostname\n"
          "<src span> is the E1/T1 interface to read from, e.g. '1A'\n"
          "<src ts> is the timeslot to read from, 1--31\n"
          "<dst span> is the E1/T1 interface to write to, e.g. '1A'\n"
          "<dst ts> is the timeslot to write to, 1--31\n"
          "\n"
          "Examples:\n"
          "./crosslink 172.16.1.10 1A 16 2A 16\n"
          "./crosslink 172.16.1.10 1A 1 2A 13  1A 2 3A 1  2A 13 1A 1\n"
          "./crosslink 172.16.1.10 1A 16 2A 16  2A 16 1A 16\n",
          stderr);
    exit(-1);
}

// One group: source span, source timeslot, destination span, destination timeslot,
// as typed. The destination timeslot is converted first; a refused group is skipped.
static void connect_group(VEXA_api *api, char **group)
{
    char job_id[20];
    int sink_timeslot = checked_atoi(group[3]);
    int source_timeslot = checked_atoi(group[1]);
    int result =
        vexa_new_connection(api, group[0], source_timeslot, group[2], sink_timeslot, job_id);
    vexa_print(stderr, "connecting %s:%s -> %s:%s. %s", group[0], group[1], group[2], group[3],
               result == 0 ? "Ok.\n" : "Unable to set up connection. Skipping.\n");
}

int main(int argc, char **argv)
{
    int verbose = 0;
    const VEXA_option options[] = {{'v', &verbose, VEXA_FLAG}};
    int first = vexa_read_options(argc, argv, options, std::size(options), VEXA_FIRST_LETTER);
    int remaining = argc - first;
    if (first < 0 || remaining < 5 || (remaining - 1) % 4 != 0)
        usage();

    win32_specific_startup();
    VEXA_api api;
    if (vexa_connect(&api, argv[first], verbose) != 0)
        die("Unable to connect to the given VEXA. Giving up.");
    for (int group = first + 1; group < argc; group += 4)
        connect_group(&api, &argv[group]);
    fputs("press ^C to shut down all timeslot connections\n", stderr);
    for (;;) {
        vexa_nop(&api);
        sleep_seconds(1);
    }
}
