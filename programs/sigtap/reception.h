// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Reception of signal units from the unit's data connection and their conversion
// into packets of the run's link type.
//
// Stream record: a 2-byte big-endian length, then the signal unit: tag (2 bytes),
// 2 bytes not interpreted, ts_high (2), ts_low (4), then the protocol's body.

#include "pcap_writer.h"
#include "sigtap_core.h"

constexpr int MAX_SIGNAL_UNIT = 4222;
constexpr size_t RECEIVE_BUFFER_SIZE = 256 * 1024;
// Bytes after the received data that the conversion loops may read but never use:
// they copy a short packet in a few whole vector moves.
constexpr size_t RECEIVE_OVERREAD = 64;

// Signal units are received in large reads and converted straight from the buffer;
// the program waits only when the buffer holds no complete unit.
struct Receiver {
    int data_socket;
    size_t start;
    size_t end;
    uint8_t buffer[RECEIVE_BUFFER_SIZE + RECEIVE_OVERREAD];
};

void receiver_start(Receiver *rx, int data_socket);

// Ends the capture (after the batch) at a unit longer than MAX_SIGNAL_UNIT: the
// stream cannot be followed past it.
[[noreturn]] void stop_at_overlong_unit(Packet_batch *out, int length);

// Waits at most a second for data, serving control-connection events meanwhile.
// Returns 1 when the data connection has data, 0 after a quiet second.
int wait_for_packet(VEXA_api *api, int data_socket);

// The packets a capture makes of its signal units: each conversion runs as one loop of
// its own over every unit buffered (convert.cpp).
enum Conversion {
    CONVERT_MTP2,
    CONVERT_MTP2_WITHOUT_FCS,
    CONVERT_LAPD,
    CONVERT_AAL0,
    CONVERT_AAL2,
    CONVERT_AAL5,
    CONVERT_RAW,
};
Conversion conversion_for(Protocol protocol, Mtp2_fcs fcs);

// Converts the units buffered in rx, in order, into the batch, until no complete unit is left or `limit` packets were written
// (limit >= 1). Returns the packets written. Units shorter than their protocol's header,
// and in pcapng units whose tag names no channel, are skipped and not counted. A unit
// longer than MAX_SIGNAL_UNIT ends the capture, after the batch.
int convert_buffered(Receiver *rx, Packet_batch *out, Conversion conversion, int limit);

// One reception run: when no complete unit is buffered, hands the batch to the
// system, waits (serving events) and receives; then converts what is buffered, up to
// `limit` packets. Returns the packets written (0 after a quiet second).
int reception_run(VEXA_api *api, Receiver *rx, Packet_batch *out, Conversion conversion, int limit);
