// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// sigtap's capture files, classic pcap or pcapng, collected in a batch that reaches
// the output handle in one write before the program waits. A file starts with its
// header: the classic global header, written at once, or the pcapng section header
// and one interface description per channel, collected with the first packets. The
// conversion loops format the packet records (classic records or enhanced packet
// blocks) straight into the batch.

#include "options.h"
#include "packet_record.h"
#include "platform.h"

#include <cstddef>
#include <cstdint>

// The section header's shb_userappl text, e.g. "sigtap (Melquor vexa2.1 172.16.1.10)".
extern char hw_description[400];

// The longest packet a signal unit can become (4222 bytes plus the AAL2 pseudo-header).
constexpr int MAX_PACKET_LENGTH = 4232;
// The longest packet record: an enhanced packet block around the longest packet.
constexpr int MAX_PACKET_RECORD = 32 + MAX_PACKET_LENGTH;

// Stops the program when a channel's interface name is longer than an interface
// description block carries (31 characters).
void check_interface_names(const Channel *channels, int count);

// Packet records collected between two waits of the capture loop and handed to the
// system in one write before the program blocks again, so that a reader still sees
// every packet without delay. 1 MB holds the records of a whole receive buffer (at most
// 3.3 bytes of records per byte of the stream, AAL2 in pcapng) after a file's header
// blocks: at full speed a capture makes one write per receive.
constexpr size_t PACKET_BATCH_SIZE = 1024 * 1024;
struct Packet_batch {
    platform_handle handle;
    Output_format format;
    size_t used;
    // Bytes of whole records (and the file's header) the file holds before the batch,
    // and whether a failed write cuts it back to them (a file, not standard output).
    int64_t written;
    int may_cut;
    // Null, or the packets of each interface that reached the system (counted as each
    // batch is written): a stream's interface statistics.
    uint64_t *received;
    // Null, or the microseconds the batches' writes have taken in all: a stream's reader
    // that falls behind holds them up.
    int64_t *write_time_us;
    uint8_t data[PACKET_BATCH_SIZE];
};

// An empty batch for records of `format` on `handle`, at the start of the file.
void batch_start(Packet_batch *batch, platform_handle handle, Output_format format);

// What a pcapng file's interface blocks say of the FCS at the end of its packets:
// sigtap's files say nothing (readers assume what they are told to); the capture
// interface's MTP-2 packets have none, and its blocks say so (if_fcslen 0).
constexpr int FCS_NOT_STATED = -1;

// Starts the batch of a new file with the file's header: in pcapng the blocks are
// collected with the first packets; the classic header is written at once.
// `fcs_length` 0 or more goes into each MTP-2 interface block as its if_fcslen.
void batch_start_file(Packet_batch *batch, platform_handle handle, const Capture_options *options,
                      int fcs_length = FCS_NOT_STATED);
// Writes what was collected (if anything) and flushes the handle. When the write
// fails, a file is cut back to the end of its last whole record before the program
// ends with the writer's message, so that every reader reads it to its end.
void batch_flush(Packet_batch *batch);
// Interface statistics blocks, one per channel, into the empty batch: the time the
// capture started and `now` (milliseconds since 1970, the interface blocks' resolution)
// and the packets counted in batch->received. The caller writes them with batch_flush.
void batch_add_statistics(Packet_batch *batch, int n_channels, uint64_t start_ms, uint64_t now_ms);
// Ends the program through die, after handing what was collected to the system: a
// file cut short by a stop holds every packet received before it.
[[noreturn]] void stop_capture(Packet_batch *batch, const char *message);
