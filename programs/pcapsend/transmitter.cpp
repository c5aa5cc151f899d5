// SPDX-License-Identifier: BSD-2-Clause
// The transmitter (see transmitter.h). Frames are gathered and handed to the system
// several at a time, always before the program reads the capture file again, stops or
// sleeps, so the unit sees each one without delay. The build names the program
// (REPLAY_PROGRAM, "pcapsend" or "pcapfeed"): it is the source-file name of the send check.

#include "transmitter.h"

#include "pcapng_reader.h"
#include "platform.h"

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

static void send_batch(void)
{
    if (batch.used == 0)
        return;
    long result = platform_send(batch.socket, batch.bytes, batch.used);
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

// An MSU, by the length indicator of its MTP-2 header as it is sent.
static bool is_msu(const Pcap_unit &unit)
{
    if (unit.length < MSU_LENGTH_INDICATOR)
        return false;
    uint8_t li = unit.header_length > 2 ? unit.header[2] : unit.data[2 - unit.header_length];
    return (li & LENGTH_INDICATOR_BITS) >= MSU_LENGTH_INDICATOR;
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

void copy_packets(int data_socket)
{
    long long total = 0;
    batch.socket = data_socket;
    pcap_before_wait = send_batch;
    Pcap_unit units[64];
    int count;
    while ((count = next_pcap_units(units, 64)) > 0) {
        for (int i = 0; i < count; i++) {
            if (!is_msu(units[i]))
                continue;
            total += units[i].length;
            add_frame(units[i]);
        }
    }
    send_batch();
    fprintf(stderr, "packet bytes replayed: %lld. Sleeping to drain buffers.\n", total);
    sleep_seconds(static_cast<int>(total / 7000 + 1));
}
