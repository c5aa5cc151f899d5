// SPDX-License-Identifier: BSD-2-Clause
// Reading signal units off the data connection while serving events.

#define VEXA_SOURCE_FILE "sigtap"
#include "reception.h"

#include "byte_order.h"
#include "platform.h"

#include <cstdio>
#include <cstring>

void receiver_start(Receiver *rx, int data_socket)
{
    rx->data_socket = data_socket;
    rx->start = 0;
    rx->end = 0;
}

int wait_for_packet(VEXA_api *api, int data_socket)
{
    for (;;) {
        platform_socket sockets[2] = {api->control_socket, data_socket};
        int readable[2];
        int result = platform_wait_readable(sockets, 2, 1000, readable);
        if (result < 0)
            die("internal error---select() returned error");
        if (result == 0)
            return 0;
        if (readable[0])
            vexa_process_event(api);
        if (readable[1])
            return 1;
    }
}

void stop_at_overlong_unit(Packet_batch *out, int length)
{
    char message[160];
    snprintf(message, sizeof message,
             "Signal unit of %d bytes from VEXA is longer than %d; cannot follow the "
             "stream. Giving up.",
             length, MAX_SIGNAL_UNIT);
    stop_capture(out, message);
}

// The length of the buffered unit, or -1 while fewer than 2 bytes are buffered. A
// length no unit can have ends the capture: the stream cannot be followed past it.
static int buffered_length(const Receiver *rx, Packet_batch *out)
{
    if (rx->end - rx->start < 2)
        return -1;
    int length = static_cast<int>(get_be16(rx->buffer + rx->start));
    if (length > MAX_SIGNAL_UNIT)
        stop_at_overlong_unit(out, length);
    return length;
}

static int complete_unit_buffered(const Receiver *rx, Packet_batch *out)
{
    int length = buffered_length(rx, out);
    return length >= 0 && rx->end - rx->start >= 2 + static_cast<size_t>(length);
}

// One large receive after the unbuffered rest of the last read has moved to the front.
static void receive_more(Receiver *rx, Packet_batch *out)
{
    memmove(rx->buffer, rx->buffer + rx->start, rx->end - rx->start);
    rx->end -= rx->start;
    rx->start = 0;
    long got = platform_recv(rx->data_socket, rx->buffer + rx->end, RECEIVE_BUFFER_SIZE - rx->end);
    if (got <= 0)
        stop_capture(out, "Signal unit socket from VEXA unexpectedly closed\n");
    rx->end += static_cast<size_t>(got);
}

// Waits for and receives more data, after handing the batch to the system (every
// packet reaches the system before the program waits). Returns 0 after a quiet second.
static int wait_and_receive(VEXA_api *api, Receiver *rx, Packet_batch *out)
{
    batch_flush(out);
    if (!wait_for_packet(api, rx->data_socket))
        return 0;
    receive_more(rx, out);
    return 1;
}

// Every stop of a run goes through stop_capture, so the batch reaches the file first;
// the wait itself (and the events it serves) runs with the batch empty.
int reception_run(VEXA_api *api, Receiver *rx, Packet_batch *out, Conversion conversion, int limit)
{
    if (!complete_unit_buffered(rx, out) && !wait_and_receive(api, rx, out))
        return 0;
    return convert_buffered(rx, out, conversion, limit);
}
