// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Writers of sigtap's capture files: classic pcap (global header and 16-byte record
// headers) and pcapng (section header, one interface description per channel,
// enhanced packet blocks). They write to whatever output handle they are given: each
// block alone in one write, or a file's header and packet records collected in a
// batch that reaches the system in one write before the program waits.

#include "options.h"
#include "platform.h"

#include <cstddef>
#include <cstdint>

// The section header's shb_userappl text, e.g. "sigtap (Melquor vexa2.1 172.16.1.10)".
extern char hw_description[400];

// The longest packet a signal unit can become (4222 bytes plus the AAL2 pseudo-header).
constexpr int MAX_PACKET_LENGTH = 4232;
// The longest packet record: an enhanced packet block around the longest packet.
constexpr int MAX_PACKET_RECORD = 32 + MAX_PACKET_LENGTH;

int write_to_handle_or_file(const void *buffer, size_t size, size_t count, platform_handle handle);
void checked_fwrite(const void *buffer, size_t size, platform_handle handle);
uint32_t round_up_32_bit(uint32_t n);

void write_pcap_global_header(platform_handle handle, const Capture_options *options);
void write_pcap_classic_header(platform_handle handle, int link_type);
void write_pcap_ng_shb(platform_handle handle);
void write_pcap_idbs(platform_handle handle, const Channel *channels, int count, int link_type);
// Stops the program when a channel's interface name is longer than an interface
// description block carries (31 characters).
void check_interface_names(const Channel *channels, int count);

// Formats one packet record (classic record or enhanced packet block) into `out`,
// which holds at least MAX_PACKET_RECORD bytes; returns its size.
size_t format_packet_record(uint8_t *out, uint32_t ts_high, uint32_t ts_low, uint32_t interface_id,
                            const uint8_t *data, int length, Output_format format);

// Packet records collected between two waits of the capture loop and handed to the
// system in one write before the program blocks again, so that a reader still sees
// every packet without delay.
constexpr size_t PACKET_BATCH_SIZE = 256 * 1024;
struct Packet_batch {
    platform_handle handle;
    Output_format format;
    size_t used;
    uint8_t data[PACKET_BATCH_SIZE];
};

void batch_start(Packet_batch *batch, platform_handle handle, Output_format format);
// Starts the batch of a new file with the file's header (write_pcap_global_header's
// bytes): in pcapng the blocks are collected with the first packets; the classic
// header is written at once.
void batch_start_file(Packet_batch *batch, platform_handle handle, const Capture_options *options);
void batch_add(Packet_batch *batch, uint32_t ts_high, uint32_t ts_low, uint32_t interface_id,
               const uint8_t *data, int length);
// Writes what was collected (if anything) and flushes the handle.
void batch_flush(Packet_batch *batch);
// Ends the program through die, after handing what was collected to the system: a
// file cut short by a stop holds every packet received before it.
[[noreturn]] void stop_capture(Packet_batch *batch, const char *message);

// Writes one packet record in one write call.
void write_packet(platform_handle handle, uint32_t ts_high, uint32_t ts_low, uint32_t interface_id,
                  const uint8_t *data, int length, Output_format format);
