// sigtap: saves the decoded signal units of a Vexa unit's monitoring jobs to pcapng or
// classic pcap files.

#define VEXA_SOURCE_FILE "sigtap"
#include "capture.h"
#include "setup.h"

#include <cstdio>

int main(int argc, char **argv)
{
    win32_specific_startup();
    process_arguments(argv, argc, &options);
    check_channels_fit(&options);

    VEXA_api api;
    connect_to_vexa(&api, &options);
    read_hw_description(&api, options.unit_address);
    if (!options.skip_l1)
        enable_l1(&api, options.channels, options.n_channels, options.monitor_20db);

    int port;
    int listen_socket = vexa_make_listen_socket(&port);
    Start_function start = lookup_start_function(options.protocol);
    int data_socket = -1;
    for (int i = 0; i < options.n_channels; i++) {
        start(&api, &options.channels[i], i, port);
        if (i == 0)   // the unit's one data connection carries the units of every job
            data_socket = vexa_wait_for_accept(&api, listen_socket);
    }

    fprintf(stderr, "capturing packets, press ^C to abort\n");
    convert_to_pcap(&api, data_socket, &options);
    return 0;
}
