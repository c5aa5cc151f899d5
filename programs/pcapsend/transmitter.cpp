// SPDX-License-Identifier: BSD-2-Clause
// The transmitter (see transmitter.h). Frames are gathered and handed to the system
// several at a time, always before the program reads the capture file again, stops or
// sleeps, so the unit sees each one without delay. The build names the program
// (REPLAY_PROGRAM, "pcapsend" or "pcapfeed"): it is the source-file name of the send check.

#include "transmitter.h"

#include "pcapng_reader.h"
#include "platform.h"
#include "progress.h"

#include <cstdio>
#include <cstring>

// The length indicator of the MTP-2 header (its low six bits) below which a signal
// unit is a fill-in or link-status unit, which the unit's own MTP-2 sends and a replay
// never does; every MSU is sent.
constexpr int MSU_LENGTH_INDICATOR = 3;
constexpr uint8_t LENGTH_INDICATOR_BITS = 0x3F;

// Frames waiting to be sent, back to back: at most BATCH_SIZE bytes. The array has
// room past that, so that a frame can be copied in whole words.
constexpr size_t BATCH_SIZE = 64 * 1024;
static struct {
    int socket = -1;
    size_t used = 0;
    uint8_t bytes[BATCH_SIZE + PCAP_UNIT_SLACK];
} batch;

// Sends the batch in one call. A termination request that cuts the call short lets
// the rest of the batch follow, so that the unit gets whole frames.
static void send_batch(void)
{
    if (batch.used == 0)
        return;
    long result = platform_send(batch.socket, batch.bytes, batch.used);
    size_t done = 0;
    while (result > 0 && done + static_cast<size_t>(result) < batch.used &&
           platform_termination_requested()) {
        done += static_cast<size_t>(result);
        result = platform_send(batch.socket, batch.bytes + done, batch.used - done);
    }
    if (result > 0)
        result += static_cast<long>(done);
    if (result != static_cast<long>(batch.used)) {
        char message[200];
        snprintf(message, sizeof message,
                 "sending to the VEXA failed: %ld of %lu bytes sent "
                 "(result == length + 2, file %s)",
                 result, static_cast<unsigned long>(batch.used), REPLAY_PROGRAM);
        die(message);
    }
    batch.used = 0;
}

Unit_kind unit_kind(const Pcap_unit &unit)
{
    if (unit.length < MSU_LENGTH_INDICATOR)
        return UNIT_SHORT;
    uint8_t li = unit.header_length > 2 ? unit.header[2] : unit.data[2 - unit.header_length];
    li &= LENGTH_INDICATOR_BITS;
    return li >= MSU_LENGTH_INDICATOR ? UNIT_MSU : li == 0 ? UNIT_FISU : UNIT_LSSU;
}

// Copies n bytes (n > 0) in whole pieces, 32 bytes at least: up to 31 bytes more are
// read after `from` and written after `to`.
static inline void copy_in_pieces(uint8_t *to, const uint8_t *from, size_t n)
{
    memcpy(to, from, 32);
    for (size_t i = 32; i < n; i += 16)
        memcpy(to + i, from + i, 16);
}

// Puts the frame of one unit at the end of the batch: the length, the fixed bytes,
// the header bytes and the data.
static void add_frame(const Pcap_unit &unit)
{
    size_t n = static_cast<size_t>(unit.length);
    if (BATCH_SIZE - batch.used < n + FRAME_HEADER)
        send_batch();
    uint8_t *frame = batch.bytes + batch.used;
    frame[0] = static_cast<uint8_t>((n + 4) >> 8);
    frame[1] = static_cast<uint8_t>(n + 4);
    frame[2] = 0x00;
    frame[3] = 0x03;
    frame[4] = 0x00;
    frame[5] = 0x00;
    uint8_t *unit_bytes = frame + FRAME_HEADER;
    memcpy(unit_bytes, unit.header, sizeof unit.header);  // overwritten when header_length is 0
    size_t data = n - static_cast<size_t>(unit.header_length);
    if (data > 0)
        copy_in_pieces(unit_bytes + unit.header_length, unit.data, data);
    batch.used += n + FRAME_HEADER;
}

int setup_transmitter(VEXA_api *api, const char *span, int timeslot)
{
    int port;
    int listen_socket = vexa_make_listen_socket(&port);
    char job_id[20];
    if (vexa_new_fr_layer(api, span, &timeslot, 1, job_id, api->my_ip, port) != 0)
        die("starting FR failed. (re-run with -v for more information)");
    return vexa_wait_for_accept(api, listen_socket);
}

// What a replay has done so far.
struct Replay_run {
    long long total = 0;  // bytes of the units sent
    uint64_t sent = 0;
    uint64_t skipped[UNIT_KINDS] = {};
    int64_t start_ns = 0;  // when the first MSU was sent
};

// Waits, with the batch sent, until the MSU (not the first, not `sent` before it) is due;
// false when a termination request ended the wait. *waited tells whether it waited.
static bool wait_until_due(int64_t start_ns, uint64_t sent, const Replay_options &options,
                           const Replay_plan &plan, uint64_t loop, const Pcap_unit &unit,
                           bool *waited)
{
    int64_t due = start_ns + due_after_start(options, plan, sent, loop, pcap_unit_time_ns(unit));
    *waited = due > platform_monotonic_ns();
    if (!*waited)
        return true;
    send_batch();
    return platform_sleep_until(due) == 0;
}

// The progress line on a terminal: MSUs sent, of all the replay will send where the first
// reading counted them (-t, -i) and the loops are counted, and the rate.
static void show_progress(const Replay_run &run, const Replay_options &options,
                          const Replay_plan &plan)
{
    if (!progress_due(PROGRESS_INTERVAL_MS))
        return;
    double seconds = progress_elapsed();
    double rate = seconds > 0 ? static_cast<double>(run.sent) / seconds : 0;
    unsigned long long sent = run.sent;
    if (plan.msus > 0 && options.loops > 0)
        progress_draw("replaying: %llu of %llu MSUs sent, %.0f a second", sent,
                      static_cast<unsigned long long>(plan.msus * options.loops), rate);
    else
        progress_draw("replaying: %llu MSUs sent, %.0f a second", sent, rate);
}

// One pass over the capture, from its start: the selected packets' MSUs. False when a
// termination request ends the replay. The counts are kept in a local copy while units
// are copied (frame bytes written to the batch could otherwise be any of them).
static bool copy_selection(Replay_run *run, const Replay_options &options, const Replay_plan &plan,
                           uint64_t loop)
{
    const bool paced = options.timed || options.rate > 0;
    const uint64_t first = options.first, last = options.last != 0 ? options.last : UINT64_MAX;
    Replay_run now = *run;
    bool going_on = true;
    Pcap_unit units[64];
    int count;
    while (going_on && (count = next_pcap_units(units, 64)) > 0) {
        for (int i = 0; i < count; i++) {
            const Pcap_unit &unit = units[i];
            if (unit.number < first)
                continue;
            if (unit.number > last) {
                *run = now;
                return true;
            }
            Unit_kind kind = unit_kind(unit);
            if (kind != UNIT_MSU) {
                now.skipped[kind]++;
                continue;
            }
            // The first MSU starts the clock; with timing it goes out at once.
            bool waited = false;
            if (now.sent == 0) {
                now.start_ns = platform_monotonic_ns();
                waited = paced;
            } else if (paced && !wait_until_due(now.start_ns, now.sent, options, plan, loop, unit,
                                                &waited)) {
                going_on = false;
                break;
            }
            now.total += unit.length;
            now.sent++;
            add_frame(unit);
            if (waited) {
                send_batch();
                show_progress(now, options, plan);
            }
        }
        show_progress(now, options, plan);
        if (paced)
            send_batch();
        if (platform_termination_requested())
            going_on = false;
    }
    *run = now;
    return going_on;
}

// The rate is that from the first MSU to the last: one interval fewer than MSUs.
static void print_counts(const Replay_run &run)
{
    double seconds = run.sent > 0 ? (platform_monotonic_ns() - run.start_ns) / 1e9 : 0;
    double rate = run.sent > 1 && seconds > 0 ? static_cast<double>(run.sent - 1) / seconds : 0;
    fprintf(stderr,
            "MSUs sent: %llu in %.3f s (%.1f a second); skipped: FISUs %llu, LSSUs %llu, "
            "too short %llu\n",
            static_cast<unsigned long long>(run.sent), seconds, rate,
            static_cast<unsigned long long>(run.skipped[UNIT_FISU]),
            static_cast<unsigned long long>(run.skipped[UNIT_LSSU]),
            static_cast<unsigned long long>(run.skipped[UNIT_SHORT]));
}

void copy_packets(int data_socket, const char *capture, const Replay_options &options,
                  const Replay_plan &plan)
{
    Replay_run run;
    progress_start();
    batch.socket = data_socket;
    pcap_before_wait = send_batch;
    for (uint64_t loop = 0; options.loops == 0 || loop < options.loops; loop++) {
        if (loop > 0) {
            close_pcap_file();
            pcap_quiet = 1;
            open_pcap_file(capture);
        }
        uint64_t before = run.sent;
        if (!copy_selection(&run, options, plan, loop) || run.sent == before)
            break;
    }
    send_batch();
    progress_clear();
    if (options.any)
        print_counts(run);
    // Ctrl-C ends the drain at once again (a request that came before ends the run now).
    platform_release_termination();
    fprintf(stderr, "packet bytes replayed: %lld. Sleeping to drain buffers.\n", run.total);
    sleep_seconds(static_cast<int>(run.total / 7000 + 1));
}
