#pragma once
// Reception of signal units from the unit's data connection and their conversion
// into packets of the run's link type.
//
// Stream record: a 2-byte big-endian length, then the signal unit: tag (2 bytes),
// 2 bytes not interpreted, ts_high (2), ts_low (4), then the protocol's body.

#include "pcap_writer.h"

constexpr int MAX_SIGNAL_UNIT = 4222;
constexpr size_t RECEIVE_BUFFER_SIZE = 256 * 1024;

// Signal units are received in large reads and taken out one at a time; the program
// waits only when the buffer holds no complete unit.
struct Receiver {
    int data_socket;
    size_t start;
    size_t end;
    uint8_t buffer[RECEIVE_BUFFER_SIZE];
};

// Converts one signal unit and adds it to the batch. Returns 1 when a packet was
// written, 0 when the unit was shorter than its protocol's header (skipped).
typedef int (*Signal_unit_writer)(Packet_batch *out, const uint8_t *su, int length);
Signal_unit_writer lookup_writer(Protocol protocol);
int write_mtp2(Packet_batch *out, const uint8_t *su, int length);
int write_lapd(Packet_batch *out, const uint8_t *su, int length);
int write_aal0(Packet_batch *out, const uint8_t *su, int length);
int write_aal2(Packet_batch *out, const uint8_t *su, int length);
int write_aal5(Packet_batch *out, const uint8_t *su, int length);
int write_raw(Packet_batch *out, const uint8_t *su, int length);
// MTP-2 without the unit's 2-byte FCS, which Wireshark then decodes with no preference
// set (the unit has checked the FCS already).
int write_mtp2_without_fcs(Packet_batch *out, const uint8_t *su, int length);

void receiver_start(Receiver *rx, int data_socket);

// Waits at most a second for data, serving control-connection events meanwhile.
// Returns 1 when the data connection has data, 0 after a quiet second.
int wait_for_packet(VEXA_api *api, int data_socket);

// One reception step: at most one signal unit, converted and added to the batch.
// Returns 1 when a packet was written.
int reception_step(VEXA_api *api, Receiver *rx, Packet_batch *out, Signal_unit_writer writer);
