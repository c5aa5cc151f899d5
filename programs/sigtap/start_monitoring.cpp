// SPDX-License-Identifier: BSD-2-Clause
// The set-up that follows the control connection, shared by sigtap and the Wireshark
// capture interface.

#define VEXA_SOURCE_FILE "sigtap"
#include "setup.h"

int start_monitoring(VEXA_api *api, const Capture_options *options)
{
    read_hw_description(api, options->unit_address);
    if (!options->skip_l1)
        enable_l1(api, options->channels, options->n_channels, options->monitor_20db);

    int port;
    int listen_socket = vexa_make_listen_socket(&port);
    Start_function start = lookup_start_function(options->protocol);
    int data_socket = -1;
    for (int i = 0; i < options->n_channels; i++) {
        start(api, &options->channels[i], i, port);
        if (i == 0)  // the unit's one data connection carries the units of every job
            data_socket = vexa_wait_for_accept(api, listen_socket);
    }
    return data_socket;
}
