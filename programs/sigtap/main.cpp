// SPDX-License-Identifier: BSD-2-Clause
// sigtap: saves the decoded signal units of a Vexa unit's monitoring jobs to pcapng or
// classic pcap files.

#define VEXA_SOURCE_FILE "sigtap"
#include "capture.h"
#include "capture_status.h"
#include "setup.h"
#include "progress.h"

#include <cstdio>

int main(int argc, char **argv)
{
    win32_specific_startup();
    process_arguments(argv, argc, &options);
    check_channels_fit(&options);

    VEXA_api api;
    connect_to_vexa(&api, &options);
    int data_socket = start_monitoring(&api, &options);

    // Ctrl-C and a termination request end the capture cleanly: the run finishes,
    // every packet received goes to the file, and the file is closed before the
    // program ends as the request would have ended it.
    if (platform_catch_termination() != 0)
        die("Unable to catch the end of the capture. Giving up.");
    fprintf(stderr, "capturing packets, press ^C to abort\n");
    capture_status_start();
    convert_to_pcap(&api, data_socket, &options);
    progress_clear();
    if (platform_termination_requested()) {
        capture_status_end();
        platform_end_as_requested();
    }
    return 0;
}
