// SPDX-License-Identifier: BSD-2-Clause
// alertfeed: connects to a unit and prints every event it broadcasts, until the
// connection ends.

#define VEXA_SOURCE_FILE "alertfeed"
#include "build_info.h"
#include "vexa_api.h"

#include <cstdio>
#include <cstdlib>

static void usage(void)
{
    fprintf(stderr, "alertfeed git_head: %s build_hostname: %s\n", git_head, build_hostname);
    fputs("\n"
          "alertfeed <VEXA-IP>\n"
          "\n"
          "Show all broadcast events from a VEXA.\n"
          "\n"
          "<VEXA-IP> is the VEXA's IP address or hostname\n"
          "Example:\n"
          "./alertfeed 172.16.1.10\n",
          stderr);
}

// The default event handler prints each event; this only keeps reading.
[[noreturn]] static void show_events(const char *host)
{
    VEXA_api api;
    if (vexa_connect(&api, host, 0) != 0)
        die("Unable to connect to the VEXA. Giving up.");
    while (vexa_process_event(&api) == 0) {
    }
    die("event processing ended");
}

int main(int argc, char **argv)
{
    win32_specific_startup();
    if (argc != 2) {
        usage();
        exit(-1);
    }
    show_events(argv[1]);
}
