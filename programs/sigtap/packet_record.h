// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The fields around a packet in its record, for the conversion loops:
// each field is one store, and the padding of an enhanced packet block one more.

#include "byte_order.h"

#include <cstdint>

constexpr uint32_t PCAPNG_EPB = 6;

// `n` rounded up to whole 32-bit words, as pcapng pads its fields.
constexpr uint32_t round_up_32_bit(uint32_t n)
{
    return (n + 3) & ~3u;
}

// Size of the enhanced packet block of a packet of `length` bytes.
inline uint32_t epb_total_length(uint32_t length)
{
    return round_up_32_bit(length) + 32;
}

// The enhanced packet block's fields before the packet; returns where the packet goes.
inline uint8_t *put_epb_header(uint8_t *p, uint32_t total, uint32_t interface_id, uint32_t ts_high,
                               uint32_t ts_low, uint32_t length)
{
    store_le32(p, PCAPNG_EPB);
    store_le32(p + 4, total);
    store_le32(p + 8, interface_id);
    store_le32(p + 12, ts_high);
    store_le32(p + 16, ts_low);
    store_le32(p + 20, length);
    store_le32(p + 24, length);
    return p + 28;
}

// Zero padding after the packet (one word store, of which the trailer then takes
// what is not padding) and the trailer; returns the end of the block.
inline uint8_t *put_epb_end(uint8_t *packet, uint32_t length, uint32_t total)
{
    store_le32(packet + length, 0);
    uint8_t *trailer = packet + (total - 32);
    store_le32(trailer, total);
    return trailer + 4;
}

// The classic record header: the millisecond time as seconds and microseconds.
inline uint8_t *put_classic_header(uint8_t *p, uint32_t ts_high, uint32_t ts_low, uint32_t length)
{
    uint64_t ms = (static_cast<uint64_t>(ts_high) << 32) | ts_low;
    store_le32(p, static_cast<uint32_t>(ms / 1000));
    store_le32(p + 4, static_cast<uint32_t>(ms % 1000) * 1000);
    store_le32(p + 8, length);
    store_le32(p + 12, length);
    return p + 16;
}
