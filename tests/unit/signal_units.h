// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Signal units as the data connection carries them, run through sigtap's conversion
// from a receive buffer the test fills; and the packet of a unit, written out from
// the conversion table, that the conversion is held to.

#include "packet_reference.h"
#include "reception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

namespace signal_units {

typedef std::vector<uint8_t> Bytes;
using packet_reference::le16;
using packet_reference::le32;

// A signal unit: tag, 2 uninterpreted bytes, ts_high, ts_low, then body bytes
// counting up from `first` (so offsets can be recognised in the packet).
inline Bytes signal_unit(int length, int tag = 0, uint64_t ms = 1711539946123ull, int first = 0)
{
    Bytes su(length);
    for (int i = 0; i < length; i++)
        su[i] = static_cast<uint8_t>(first + i);
    if (length >= 10) {
        su[0] = tag >> 8;
        su[1] = tag & 0xFF;
        su[4] = (ms >> 40) & 0xFF;
        su[5] = (ms >> 32) & 0xFF;
        for (int i = 0; i < 4; i++)
            su[6 + i] = (ms >> (24 - 8 * i)) & 0xFF;
    }
    return su;
}

inline Bytes slice(const Bytes &b, size_t from, size_t to)
{
    return Bytes(b.begin() + from, b.begin() + to);
}

// `units` as the data connection carries them: each after its 2-byte big-endian length.
inline Bytes stream_of(const std::vector<Bytes> &units)
{
    Bytes stream;
    for (const Bytes &su : units) {
        stream.push_back(static_cast<uint8_t>(su.size() >> 8));
        stream.push_back(static_cast<uint8_t>(su.size()));
        stream.insert(stream.end(), su.begin(), su.end());
    }
    return stream;
}

// Converts `units`, the only ones in the receive buffer (with bytes that must not
// matter after them), into the batch; returns the packets written.
inline int convert_units(Packet_batch *batch, Conversion conversion,
                         const std::vector<Bytes> &units)
{
    static Receiver rx;
    receiver_start(&rx, -1);
    Bytes stream = stream_of(units);
    EXPECT_LE(stream.size(), RECEIVE_BUFFER_SIZE);
    rx.end = std::min(stream.size(), RECEIVE_BUFFER_SIZE);
    if (rx.end > 0)
        memcpy(rx.buffer, stream.data(), rx.end);
    memset(rx.buffer + rx.end, 0xA5, sizeof rx.buffer - rx.end);
    int packets = convert_buffered(&rx, batch, conversion, INT_MAX);
    EXPECT_EQ(rx.start, rx.end);
    return packets;
}

inline int convert_alone(Packet_batch *batch, Conversion conversion, const Bytes &su)
{
    return convert_units(batch, conversion, {su});
}

// The packet of one signal unit, written out from the conversion table; false when
// the unit is shorter than its protocol's header.
inline bool reference_packet(Conversion conversion, const Bytes &su, Bytes *packet)
{
    size_t length = su.size();
    packet->clear();
    switch (conversion) {
    case CONVERT_MTP2:
    case CONVERT_AAL0:
    case CONVERT_RAW:
        if (length < 10)
            return false;
        *packet = slice(su, 10, length);
        return true;
    case CONVERT_MTP2_WITHOUT_FCS:
    case CONVERT_LAPD:
        if (length < 12)
            return false;
        *packet = slice(su, 10, length - 2);
        return true;
    case CONVERT_AAL5:
        if (length < 22)
            return false;
        packet->push_back(6);
        packet->push_back(static_cast<uint8_t>(options.vpi));
        packet->push_back(static_cast<uint8_t>(options.vci >> 8));
        packet->push_back(static_cast<uint8_t>(options.vci));
        packet->insert(packet->end(), su.begin() + 22, su.end());
        return true;
    case CONVERT_AAL2: {
        if (length < 17)
            return false;
        uint32_t w =
            su[10] | (su[11] << 8) | (su[12] << 16) | (static_cast<uint32_t>(su[13]) << 24);
        le32(*packet, 2);
        le32(*packet, static_cast<uint32_t>(length + 10));
        le32(*packet, 1);
        le32(*packet, 0);
        le32(*packet, 0);
        packet->push_back(0);
        le16(*packet, (w >> 20) & 0xFF);
        le16(*packet, (w >> 4) & 0xFFFF);
        le16(*packet, su[14]);
        packet->insert(packet->end(), su.begin() + 17, su.end());
        return true;
    }
    }
    return false;
}

}  // namespace signal_units
