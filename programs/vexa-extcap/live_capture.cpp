// SPDX-License-Identifier: BSD-2-Clause
// The capture Wireshark runs: sigtap's set-up on the unit, then one pcapng stream into
// Wireshark's FIFO until Wireshark ends the program.

#define VEXA_SOURCE_FILE "vexa-extcap"
#include "extcap.h"

#include <algorithm>
#include <chrono>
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

// When Wireshark reads the FIFO more slowly than the unit sends, writing into it holds
// the capture up, the unit's data connection fills, and a unit that cannot send loses
// signal units: the capture says so when writing took most of a second.
constexpr auto BEHIND_WINDOW = std::chrono::seconds(1);
constexpr int64_t BEHIND_WRITE_US = 500000;
constexpr auto BEHIND_REPEAT = std::chrono::seconds(10);

static const char behind_text[] =
    "Wireshark is not keeping up with the unit: writing the capture took %d%% of the last "
    "second, and a unit that cannot send loses signal units. Remove all FISUs (the MTP-2 "
    "option --drop-fisu) to capture a busy unit live.";

static void watch_the_reader(void)
{
    using namespace std::chrono;
    static steady_clock::time_point window_start = steady_clock::now();
    static steady_clock::time_point last_word;
    static int64_t window_written;
    static bool behind;
    auto now = steady_clock::now();
    if (now - window_start < BEHIND_WINDOW)
        return;
    int64_t written = stream_write_time_us() - window_written;
    int64_t window = duration_cast<microseconds>(now - window_start).count();
    window_start = now;
    window_written += written;
    if (written * duration_cast<microseconds>(BEHIND_WINDOW).count() < BEHIND_WRITE_US * window) {
        if (behind)
            log_text(LOG_INFO, "Wireshark keeps up with the unit again");
        behind = false;
        return;
    }
    if (behind && now - last_word < BEHIND_REPEAT)
        return;
    char text[400];
    // A write that spans two windows counts in the second: at most all of it.
    snprintf(text, sizeof text, behind_text,
             static_cast<int>(std::min(written, window) * 100 / window));
    // The first word of each time it falls behind reaches the capture's error output;
    // the status bar hears it again every BEHIND_REPEAT while it lasts.
    if (!behind)
        log_text(LOG_WARNING, "%s", text);
    else
        log_text(LOG_INFO, "%s", text);
    toolbar_status(text);
    behind = true;
    last_word = now;
}

// After each run of conversions.
static void between_runs(void)
{
    watch_the_reader();
    toolbar_poll();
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
    capture_stream(&api, data_socket, handle, &options, MTP2_WITHOUT_FCS, between_runs);
    platform_close(handle);
    log_text(LOG_INFO, "capture stopped");
    if (platform_termination_requested())
        platform_end_as_requested();
}
