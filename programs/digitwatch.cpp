// SPDX-License-Identifier: BSD-2-Clause
// digitwatch: starts a tone detector on one timeslot of a unit and prints every DTMF
// digit the unit reports, with its duration, optionally stopping after a number of
// detections.

#define VEXA_SOURCE_FILE "digitwatch"
#include "build_info.h"
#include "platform.h"
#include "vexa_api.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iterator>

// Detections still to print: negative for no limit; the program ends at 0.
static int detections_left = -1;

static void usage(void)
{
    fprintf(stderr, "digitwatch git_head: %s build_hostname: %s\n", git_head, build_hostname);
    fputs("\n"
          "digitwatch [-v] [-n <number>] <VEXA-IP> <span> <timeslot>.\n"
          "\n"
          "Set up DTMF monitoring on a VEXA and print all received tones\n"
          "\n"
          "-v: print the API commands and responses (verbose)\n"
          "-n <number>: exit after the given number of detections\n"
          "<VEXA-IP> is the VEXA's IP address or hostname\n"
          "\n"
          "<span> is the E1/T1 interface, e.g. '1A'\n"
          "<timeslot> is the timeslot, 1--31\n"
          "\n"
          "Typical use:\n"
          "digitwatch 172.16.1.10 1A 23\n",
          stderr);
    exit(-1);
}

// The leading decimal number of a text, 0 if there is none; clamped to int.
static int leading_number(const char *text)
{
    long value = strtol(text, nullptr, 10);
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : (int)value;
}

static void tone_handler(const char *name, int duration)
{
    if (detections_left > 0)
        detections_left--;
    // Written at once: seen at once also when standard output is a pipe or a file.
    vexa_print_unit_text(stdout, "detected DTMF digit %s (duration: %d ms)\n", name, duration);
}

// Handles events until the requested number of detections has been printed; 0 when
// the connection to the unit ends first.
static int watch(VEXA_api *api)
{
    while (detections_left != 0) {
        if (api->control_socket == PLATFORM_NO_SOCKET)  // lost while creating the detector
            return 0;
        int readable = 0;
        int result = platform_wait_readable(&api->control_socket, 1, -1, &readable);
        vexa_assert(result == 1);
        if (vexa_process_event(api) != 0)
            return 0;
    }
    return 1;
}

int main(int argc, char **argv)
{
    int verbose = 0;
    const VEXA_option options[] = {{'n', &detections_left, VEXA_WITH_NUMBER},
                                   {'v', &verbose, VEXA_FLAG}};
    int first = vexa_read_options(argc, argv, options, std::size(options), VEXA_FIRST_LETTER);
    if (first < 0 || argc - first < 3)
        usage();

    win32_specific_startup();
    VEXA_api api;
    if (vexa_connect(&api, argv[first], verbose) != 0)
        die("Unable to connect to the VEXA. Giving up.");
    char job_id[20];
    vexa_new_tone_detector(&api, argv[first + 1], leading_number(argv[first + 2]), job_id,
                           tone_handler);
    if (!watch(&api))
        die("Lost the connection to the VEXA. Giving up.");
    return 0;
}
