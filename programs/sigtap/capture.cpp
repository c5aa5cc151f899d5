// SPDX-License-Identifier: BSD-2-Clause
// The capture loop, its rotation rule, and the stream a front end captures into.

#define VEXA_SOURCE_FILE "sigtap"
#include "capture.h"
#include "capture_status.h"

#include <algorithm>
#include <chrono>
#include <climits>

static platform_timer timer;

// Kept outside the stack: both are large, and one of each serves the whole run.
static Receiver receiver;
static Packet_batch batch;

void init_timer(int seconds)
{
    if (platform_timer_create(&timer) != 0)
        die("CreateWaitableTimer failed");
    set_timer(seconds);
}

// Re-armed while the batch may hold records of the file that just ended.
void set_timer(int seconds)
{
    if (platform_timer_arm(&timer, seconds) != 0)
        stop_capture(&batch, "SetWaitableTimer failed");
}

int read_and_restart_timer(int seconds)
{
    if (!platform_timer_fired(&timer))
        return 0;
    set_timer(seconds);
    return 1;
}

// Evaluated after every run of conversions: the end of a period is noticed between
// two runs, so the units already received when it ends (at most a receive buffer,
// converted in well under a millisecond) still go to the file that ends.
int keep_capturing(int packets, const Capture_options *options)
{
    if (options->rotate_packets > 0)
        return packets < options->rotate_packets;
    if (options->rotate_seconds > 0)
        return !read_and_restart_timer(options->rotate_seconds);
    return 1;
}

// A stream's interface statistics: its start, the packets of each channel, and when
// the next blocks are due. Readers may close a stream before its last blocks arrive, so
// they also come every STATISTICS_PERIOD.
constexpr auto STATISTICS_PERIOD = std::chrono::seconds(10);
static uint64_t received[MAX_CHANNELS];
static uint64_t stream_start_ms;
static std::chrono::steady_clock::time_point next_statistics;
static void (*stream_between_runs)(void);
static int64_t write_time_us;

int64_t stream_write_time_us(void)
{
    return write_time_us;
}

static uint64_t now_ms(void)
{
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

static void write_statistics(Packet_batch *out, const Capture_options *options)
{
    batch_flush(out);
    batch_add_statistics(out, options->n_channels, stream_start_ms, now_ms());
    batch_flush(out);
    next_statistics = std::chrono::steady_clock::now() + STATISTICS_PERIOD;
}

// Checked between two runs of conversions: sigtap's own files have no statistics.
static void write_statistics_when_due(Packet_batch *out, const Capture_options *options)
{
    if (out->received != nullptr && std::chrono::steady_clock::now() >= next_statistics)
        write_statistics(out, options);
}

void capture_packets(VEXA_api *api, Receiver *rx, Packet_batch *out, Conversion conversion,
                     const Capture_options *options)
{
    // Packets of this file; counted only towards a packet limit, which each run of
    // conversions stops at exactly.
    int packets = 0;
    while (!platform_termination_requested()) {
        int limit = options->rotate_packets > 0 ? options->rotate_packets - packets : INT_MAX;
        int written = reception_run(api, rx, out, conversion, limit);
        capture_status_packets(written);
        if (options->rotate_packets > 0)
            packets += written;
        write_statistics_when_due(out, options);
        if (stream_between_runs != nullptr)
            stream_between_runs();
        if (!keep_capturing(packets, options))
            break;
    }
    batch_flush(out);
}

void capture_stream(VEXA_api *api, int data_socket, platform_handle handle,
                    const Capture_options *options, Mtp2_fcs fcs, void (*between_runs)(void))
{
    stream_between_runs = between_runs;
    vexa_assert(options->rotate_seconds == 0);  // the period timer is a file rotation's
    receiver_start(&receiver, data_socket);
    batch_start_file(&batch, handle, options, fcs == MTP2_WITHOUT_FCS ? 0 : FCS_NOT_STATED);
    std::fill(received, received + MAX_CHANNELS, 0);
    batch.received = received;
    write_time_us = 0;
    batch.write_time_us = &write_time_us;
    stream_start_ms = now_ms();
    next_statistics = std::chrono::steady_clock::now() + STATISTICS_PERIOD;
    capture_packets(api, &receiver, &batch, conversion_for(options->protocol, fcs), options);
    write_statistics(&batch, options);
}

void convert_to_pcap(VEXA_api *api, int data_socket, const Capture_options *options)
{
    int file_number = 1;
    init_timer(options->rotate_seconds);
    receiver_start(&receiver, data_socket);
    Conversion conversion = conversion_for(options->protocol, MTP2_WITH_FCS);
    for (;;) {
        platform_handle handle = open_packet_file(options, &file_number);
        capture_status_file();
        batch_start_file(&batch, handle, options);
        capture_packets(api, &receiver, &batch, conversion, options);
        close_packet_file(options, handle);
        if (options->stop_at_rotation || platform_termination_requested())
            return;
    }
}
