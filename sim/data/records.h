// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The records the line jobs exchange with their clients on their data connections,
// encoded and decoded here; the jobs (line/) deal only in what the records carry. The
// recorder's and the player's streams are bare octets, as the timeslot carries them.
//
// lapd_layer: every primitive is a record: length (2 bytes, what follows it), tag (2),
// flags (1), opcode (1), reserved (2), then the primitive's data; big-endian.
//
// fr_layer, a transmit frame: a 2-byte big-endian length of what follows, 0x00 0x03
// 0x00 0x00, then the signal unit (1 to 300 bytes). A frame that is shorter, longer or
// has other fixed bytes is refused; its length still leads to the next frame.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "line/jobs.h"  // Lapd_opcode, Line_record

// ---- LAPD primitives ---------------------------------------------------------------

// A primitive for the client, its tag the job's.
std::vector<uint8_t> lapd_primitive_encode(uint16_t tag, uint8_t opcode,
                                           std::span<const uint8_t> data = {});

// The most a primitive takes in the stream.
constexpr size_t lapd_primitive_most = 2 + 306;

// The first primitive of what the client sent (its data, the body, inside `stream`).
Line_record lapd_primitive_decode(std::span<const uint8_t> stream);

// ---- frame-relay transmit frames ---------------------------------------------------

// The most a frame takes in the stream.
constexpr size_t fr_frame_most = 2 + 4 + 300;

// The first frame of what the client sent (its signal unit, the body, inside `stream`).
Line_record fr_frame_decode(std::span<const uint8_t> stream);

// A transmit frame carrying `unit` (as a client sends it).
std::vector<uint8_t> fr_frame_encode(std::span<const uint8_t> unit);
