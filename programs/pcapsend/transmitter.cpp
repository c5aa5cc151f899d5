// The transmitter (see transmitter.h). Frames are gathered and handed to the system
// several at a time, always before the program reads the capture file again, stops or
// sleeps, so the unit sees each one without delay. The build names the program
// (REPLAY_PROGRAM, "pcapsend" or "pcapfeed"): it is the source-file name of the send check.

#include "transmitter.h"

#include "pcapng_reader.h"
#include "platform.h"

#include <cstdio>
#include <cstring>

// Signal units shorter than this are not sent (FISUs and LSSUs).
constexpr int SHORTEST_SENT = 5;

// Frames waiting to be sent, back to back.
static struct {
    int socket = -1;
    size_t used = 0;
    uint8_t bytes[64 * 1024];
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

static void add_to_batch(const uint8_t *frame, size_t length)
{
    if (sizeof batch.bytes - batch.used < length)
        send_batch();
    memcpy(batch.bytes + batch.used, frame, length);
    batch.used += length;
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
    uint8_t frame[FRAME_SIZE] = {};
    frame[3] = 0x03;
    long long total = 0;
    batch.socket = data_socket;
    pcap_before_wait = send_batch;
    for (;;) {
        int n = read_packet_from_pcap(frame + FRAME_HEADER);
        if (n == PCAP_END)
            break;
        if (n < SHORTEST_SENT)
            continue;
        total += n;
        frame[0] = static_cast<uint8_t>((n + 4) >> 8);
        frame[1] = static_cast<uint8_t>(n + 4);
        add_to_batch(frame, static_cast<size_t>(n + FRAME_HEADER));
    }
    send_batch();
    fprintf(stderr, "packet bytes replayed: %lld. Sleeping to drain buffers.\n", total);
    sleep_seconds(static_cast<int>(total / 7000 + 1));
}
