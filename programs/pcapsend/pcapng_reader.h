// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The replay's pcapng reader: reads a capture of link type 140 (MTP-2) or 141 (MTP-3)
// once, forward, and hands out one MTP-2 signal unit per enhanced packet block.
// MTP-3 packets get the three header bytes 0x00 0x01 LI put in front; MTP-2 packets
// lose their FCS unless no_fcs is set or their interface block's if_fcslen option says
// they have none (if_fcslen decides either way, with a line on the error stream when
// it overrides no_fcs). The first section must be in this machine's byte order; a
// later one may be in either and is read in its own. Every block's total length is a
// multiple of 4, the same at the block's end and within the file: the file may end only
// between blocks, inside a block's first 8 bytes, or inside the fixed part of a section
// header (24 bytes) or a packet block (28).
// Every error ends the program through die. One reader per process: its state lives at
// file scope.

#include <cstdint>

// The caller's buffer for one signal unit holds this many bytes.
constexpr int PCAP_PACKET_BUFFER = 300;

// read_packet_from_pcap's result when the capture holds no further packet.
constexpr int PCAP_END = -1;

// Bytes that may be read past the end of a unit's data (and that a copy may write past
// the end of its room), so that it can be copied in whole words.
constexpr int PCAP_UNIT_SLACK = 32;

// A signal unit as it lies in the reader's buffer: `length` bytes, of which the first
// `header_length` (0 or 3) are header[0..] and the rest the first bytes of data.
// `captured` counts the packet's bytes at `data`, an FCS that is not handed on
// included; PCAP_UNIT_SLACK more bytes may be read there. Valid until the reader is
// called again.
// `number` is the packet's place in the file, counting every packet block from 1 as
// Wireshark numbers them; `timestamp` is its block's timestamp in the units of its
// interface's if_tsresol (`tsresol`, 6 when the interface block gives none), see
// pcap_unit_time_ns.
struct Pcap_unit {
    const uint8_t *data;
    int captured;
    int header_length;
    int length;
    uint8_t header[3];
    uint8_t tsresol;
    uint64_t number;
    uint64_t timestamp;
};

// The packet blocks read so far: the number of the last one.
uint64_t pcap_packets_seen(void);

// A unit's timestamp in nanoseconds; INT64_MAX for a timestamp beyond that (about 292
// years after 1970).
int64_t pcap_unit_time_ns(const Pcap_unit &unit);

// Set before the file is opened: the MTP-2 packets of the file end without an FCS.
extern int no_fcs;

// Set to keep the reader's notes (the link type found, what if_fcslen says) off the
// error stream: a later reading of a capture that was read once already.
extern int pcap_quiet;

// Called, when set, before the reader reads from the file (which may wait, on a pipe)
// and before it ends the program, so that the caller can first hand on what it has
// gathered.
extern void (*pcap_before_wait)(void);

// Opens the capture, checks its section header block and moves past it.
void open_pcap_file(const char *path);

// Closes the capture and forgets what was read of it, so that another (or the same one
// again) can be opened.
void close_pcap_file(void);

// Places the next signal unit at the start of `buffer` (PCAP_PACKET_BUFFER bytes) and
// returns its length (0 or more), or PCAP_END. Interface blocks met on the way are
// processed, every other block is skipped.
int read_packet_from_pcap(uint8_t *buffer);

// The next signal units where they lie, at most `room` (1 or more) of them, all valid
// until the reader is called again; their number, 0 once the capture holds no more.
// The same units, checks and messages as reading them one at a time.
int next_pcap_units(Pcap_unit *units, int room);
