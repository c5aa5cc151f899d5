// SPDX-License-Identifier: BSD-2-Clause
// The capture Wireshark runs: sigtap's set-up on the unit, then one pcapng stream into
// Wireshark's FIFO until Wireshark ends the program.

#define VEXA_SOURCE_FILE "vexa-extcap"
#include "extcap.h"

#include <cstdio>

static platform_handle open_fifo(const char *fifo)
{
    platform_handle handle = platform_create_file(fifo);
    if (handle == PLATFORM_NO_HANDLE) {
        char message[200];
        snprintf(message, sizeof message, "unable to open %.150s for writing. Aborting.", fifo);
        die(message);
    }
    return handle;
}

void run_live_capture(Extcap_request *request)
{
    report_signals();
    if (request->fifo == nullptr)
        die("vexa-extcap: --capture needs --fifo");
    // Opened first: Wireshark's reader waits for a writer, also when the options or the
    // set-up are refused.
    platform_handle handle = open_fifo(request->fifo);
    start_toolbar(request->control_in, request->control_out);
    dialog_to_options(request, &options);

    log_text(LOG_INFO, "connecting to the unit at %s", options.unit_address);
    VEXA_api api;
    set_connecting_to(options.unit_address);
    connect_to_vexa(&api, &options);
    set_connecting_to(nullptr);
    // Wireshark reads the error stream as the capture's error: job state changes and
    // other events are not printed (the debug log shows them as answers).
    api.event_handler = vexa_silent_event_handler;
    log_text(LOG_INFO, "setting up %d channel(s), link type %d", options.n_channels,
             options.link_type);
    int data_socket = start_monitoring(&api, &options);
    setup_done();
    log_text(LOG_INFO, "capturing");

    // Wireshark ends a capture by closing the FIFO and asking the program to end, in
    // either order: neither is an error.
    platform_end_when_reader_leaves();
    if (platform_catch_termination() != 0)
        die("Unable to catch the end of the capture. Giving up.");
    // A termination request ends the wait it interrupts, and every packet is written
    // before the FIFO is closed; then the program ends as the request would have ended
    // it.
    capture_stream(&api, data_socket, handle, &options, MTP2_WITHOUT_FCS, toolbar_poll);
    platform_close(handle);
    log_text(LOG_INFO, "capture stopped");
    if (platform_termination_requested())
        platform_end_as_requested();
}
