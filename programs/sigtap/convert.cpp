// SPDX-License-Identifier: BSD-2-Clause
// Conversion of signal units into the packets their link type carries, formatted
// straight into the batch: one loop per conversion and file format over every buffered
// unit, chosen by a switch.
//
// Two functions read the run's global options rather than arguments: convert_run (the
// channel count, which in pcapng bounds the tags a file describes) and aal5_header_word
// (VPI and VCI of the AAL5 pseudo-header). Both values are the run's, set once before
// the capture starts and never changed during it, and the hot loop copies them into
// locals once per run; passing them down every call would only lengthen the signatures.

#define VEXA_SOURCE_FILE "sigtap"
#include "reception.h"

#include "byte_order.h"
#include "packet_record.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>

namespace {

// Where a conversion takes its packet from the signal unit of length L: `pseudo`
// bytes of pseudo-header, then the unit's bytes from `from` up to L - `tail`. Units
// shorter than `from` + `tail` (no packet at all) are not converted.
struct Shape {
    uint32_t from, tail, pseudo;
};

constexpr Shape shape_of(Conversion c)
{
    switch (c) {
    case CONVERT_MTP2_WITHOUT_FCS:
    case CONVERT_LAPD:  // the unit's LAPD frames end with the FCS, which the link type lacks
        return {10, 2, 0};
    case CONVERT_AAL2: return {17, 0, 27};
    case CONVERT_AAL5: return {22, 0, 4};
    default: return {10, 0, 0};
    }
}

// In pcapng the tag is the packet's interface, and a reader refuses the rest of a
// file from a packet whose interface the file does not describe. Such units (a stale
// job of an earlier run can send them) are left out, each tag reported once.
[[gnu::noinline, gnu::cold]] void report_unknown_tag(uint32_t tag)
{
    static std::bitset<65536> reported;
    if (!reported[tag]) {
        reported[tag] = true;
        fprintf(stderr, "ignoring signal units with tag %d: no such channel\n",
                static_cast<int>(tag));
    }
}

// SunATM pseudo-header: AAL5, then VPI and VCI from the command line (big-endian VCI),
// as the four bytes of one little-endian word.
uint32_t aal5_header_word()
{
    uint32_t vpi = static_cast<uint32_t>(options.vpi) & 0xFF;
    uint32_t vci = static_cast<uint32_t>(options.vci) & 0xFFFF;
    return 6 | (vpi << 8) | ((vci >> 8) << 16) | ((vci & 0xFF) << 24);
}

// 27-byte AAL2 pseudo-header with VPI, VCI (from a little-endian word of the unit)
// and CID (widened without sign).
inline void put_aal2_header(uint8_t *p, const uint8_t *su, uint32_t length)
{
    uint32_t w = get_le32(su + 10);
    store_le32(p, 2);
    store_le32(p + 4, length + 10);
    store_le32(p + 8, 1);
    store_le32(p + 12, 0);
    store_le32(p + 16, 0);
    store_le32(p + 20, ((w >> 20) & 0xFF) << 8);               // 0, then VPI (2 bytes)
    store_le32(p + 23, ((w >> 4) & 0xFFFF) | (su[14] << 16));  // VCI, then CID
}

// Copies n bytes; a packet of at most 64 bytes is copied as 16 or 64
// (one or four vector moves): the source has RECEIVE_OVERREAD bytes to spare and the
// batch a record's room, and what lies past the packet is overwritten by the record's
// end or by the next record.
inline void copy_body(uint8_t *to, const uint8_t *from, uint32_t n)
{
    static_assert(RECEIVE_OVERREAD >= 64);
    if (n <= 16) {
        memcpy(to, from, 16);
        return;
    }
    if (n <= 64) {
        memcpy(to, from, 64);
        return;
    }
    memcpy(to, from, n);
}

// The record of one unit (at least `header` bytes long) at `to`; returns its end.
template <Conversion C, Output_format F>
inline uint8_t *put_unit(uint8_t *to, const uint8_t *su, uint32_t length, uint32_t aal5_header)
{
    constexpr Shape shape = shape_of(C);
    uint32_t body = length - shape.from - shape.tail;
    uint32_t n = shape.pseudo + body;
    uint32_t ts_high = get_be16(su + 4), ts_low = get_be32(su + 6);
    uint8_t *packet;
    uint32_t total = 0;
    if constexpr (F == FORMAT_PCAPNG) {
        total = epb_total_length(n);
        packet = put_epb_header(to, total, get_be16(su), ts_high, ts_low, n);
    } else {
        packet = put_classic_header(to, ts_high, ts_low, n);
    }
    if constexpr (C == CONVERT_AAL2)
        put_aal2_header(packet, su, length);
    if constexpr (C == CONVERT_AAL5)
        store_le32(packet, aal5_header);
    copy_body(packet + shape.pseudo, su + shape.from, body);
    if constexpr (F == FORMAT_PCAPNG)
        return put_epb_end(packet, n, total);
    else
        return packet + n;
}

// The most bytes a record of C and F takes per byte of its unit in the stream, as the
// fraction `record_bytes` / `stream_bytes`: the record's fields weigh the most in the
// shortest unit that makes a packet (`stream_bytes` with its length field), and a
// packet is never longer than its unit.
template <Conversion C, Output_format F>
struct Record_bound {
    static constexpr Shape shape = shape_of(C);
    static constexpr uint32_t stream_bytes = 2 + shape.from + shape.tail;
    static constexpr uint32_t fields = (F == FORMAT_PCAPNG ? 32 + 3 : 16) + shape.pseudo;
    static constexpr uint32_t record_bytes = fields > stream_bytes ? fields : stream_bytes;
};

// Ends the capture at a unit too long to follow, with the records up to `to` in the batch.
[[noreturn, gnu::cold]] void stop_at_overlong(Packet_batch *out, const uint8_t *to, uint32_t length)
{
    out->used = static_cast<size_t>(to - out->data);
    stop_at_overlong_unit(out, static_cast<int>(length));
}

// The capture loop's conversion: every complete unit buffered, up to `limit` packets.
//
// The inner loop runs over a stretch of the buffer where every unit is known to be
// complete (no unit is longer than MAX_SIGNAL_UNIT), the batch has room for the records
// of all its units and the packet limit cannot be reached, so that a unit costs only
// the tests no stretch can answer: its length (too short or too long, one test) and
// in pcapng its tag. The unit after a stretch goes through every test, then the next
// stretch starts.
template <Conversion C, Output_format F>
int convert_run(Receiver *rx, Packet_batch *out, int limit)
{
    using Bound = Record_bound<C, F>;
    constexpr uint32_t shortest = shape_of(C).from + shape_of(C).tail;
    const uint8_t *p = rx->buffer + rx->start;
    const uint8_t *const end = rx->buffer + rx->end;
    uint8_t *to = out->data + out->used;
    // A record starting past this point might not fit.
    uint8_t *const last = out->data + (PACKET_BATCH_SIZE - MAX_PACKET_RECORD);
    const uint32_t channels = static_cast<uint32_t>(options.n_channels);
    const uint32_t aal5_header = C == CONVERT_AAL5 ? aal5_header_word() : 0;
    int packets = 0;
    auto names_a_channel = [&](const uint8_t *su) {
        if constexpr (F == FORMAT_PCAPNG) {
            uint32_t tag = get_be16(su);
            if (tag >= channels) {
                report_unknown_tag(tag);
                return false;
            }
        }
        return true;
    };
    for (;;) {
        // The stretch: units starting at most `span` bytes after p are complete, their
        // records fit in the batch and the limit is not reached before them (a packet
        // takes at least Bound::stream_bytes of the stream).
        ptrdiff_t complete = (end - p) - (2 + MAX_SIGNAL_UNIT);
        ptrdiff_t room = to <= last ? (last - to) / Bound::record_bytes * Bound::stream_bytes : -1;
        ptrdiff_t under_limit = static_cast<ptrdiff_t>(limit - packets) * Bound::stream_bytes - 1;
        ptrdiff_t span = std::min({complete, room, under_limit});
        if (span >= 0) {
            for (const uint8_t *const stop = p + span; p <= stop;) {
                uint32_t length = get_be16(p);
                const uint8_t *su = p + 2;
                p += 2 + length;
                if (length - shortest > static_cast<uint32_t>(MAX_SIGNAL_UNIT) - shortest) {
                    if (length < shortest)
                        continue;
                    stop_at_overlong(out, to, length);
                }
                if (!names_a_channel(su))
                    continue;
                to = put_unit<C, F>(to, su, length, aal5_header);
                packets++;
            }
        }
        // The unit after the stretch, with every test.
        if (packets >= limit || end - p < 2)
            break;
        uint32_t length = get_be16(p);
        if (length > static_cast<uint32_t>(MAX_SIGNAL_UNIT))
            stop_at_overlong(out, to, length);
        if (static_cast<size_t>(end - p) < 2 + length)
            break;
        const uint8_t *su = p + 2;
        p += 2 + length;
        if (length < shortest || !names_a_channel(su))
            continue;
        if (to > last) {
            out->used = static_cast<size_t>(to - out->data);
            batch_flush(out);
            to = out->data;
        }
        to = put_unit<C, F>(to, su, length, aal5_header);
        packets++;
    }
    rx->start = static_cast<size_t>(p - rx->buffer);
    out->used = static_cast<size_t>(to - out->data);
    return packets;
}

template <Conversion C>
int convert_run_in_format(Receiver *rx, Packet_batch *out, int limit)
{
    return out->format == FORMAT_PCAPNG ? convert_run<C, FORMAT_PCAPNG>(rx, out, limit)
                                        : convert_run<C, FORMAT_CLASSIC>(rx, out, limit);
}

}  // namespace

Conversion conversion_for(Protocol protocol, Mtp2_fcs fcs)
{
    switch (protocol) {
    case PROTOCOL_MTP2: return fcs == MTP2_WITHOUT_FCS ? CONVERT_MTP2_WITHOUT_FCS : CONVERT_MTP2;
    case PROTOCOL_LAPD: return CONVERT_LAPD;
    case PROTOCOL_AAL0: return CONVERT_AAL0;
    case PROTOCOL_AAL2: return CONVERT_AAL2;
    case PROTOCOL_AAL5: return CONVERT_AAL5;
    case PROTOCOL_RAW: return CONVERT_RAW;
    }
    vexa_assert(!"a protocol of the table");
    return CONVERT_MTP2;
}

int convert_buffered(Receiver *rx, Packet_batch *out, Conversion conversion, int limit)
{
    vexa_assert(limit >= 1);
    switch (conversion) {
    case CONVERT_MTP2: return convert_run_in_format<CONVERT_MTP2>(rx, out, limit);
    case CONVERT_MTP2_WITHOUT_FCS:
        return convert_run_in_format<CONVERT_MTP2_WITHOUT_FCS>(rx, out, limit);
    case CONVERT_LAPD: return convert_run_in_format<CONVERT_LAPD>(rx, out, limit);
    case CONVERT_AAL0: return convert_run_in_format<CONVERT_AAL0>(rx, out, limit);
    case CONVERT_AAL2: return convert_run_in_format<CONVERT_AAL2>(rx, out, limit);
    case CONVERT_AAL5: return convert_run_in_format<CONVERT_AAL5>(rx, out, limit);
    case CONVERT_RAW: return convert_run_in_format<CONVERT_RAW>(rx, out, limit);
    }
    vexa_assert(!"a conversion of the table");
    return 0;
}
