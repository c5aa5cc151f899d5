// SPDX-License-Identifier: BSD-2-Clause
// A monitor job's traffic source: picks the protocol's generator and frames each
// unit as the data stream carries it.

#include <cstring>
#include <new>

#include "traffic/traffic_internal.h"

// Turns one monitor job's settings into a stream of length-prefixed records. A unit's body is
// generated into a buffer in the source, then wrapped with length, tag and time into the caller's
// memory. Generating moves sequence numbers and call flows on, so a body that finds no room stays
// pending and is offered again before another is made. The single-record calls and the bulk fill
// share this path and differ in the unit size they ask for.
struct Traffic_source {
    Traffic_settings settings;
    Mtp2_link mtp2;
    Lapd_link lapd;
    Atm_link atm;
    Raw_line raw;
    // The next unit's body, kept until a caller has room for it.
    uint8_t body[TRAFFIC_MAX_UNIT - TRAFFIC_UNIT_HEADER];
    size_t body_size;
    bool pending;
};

namespace {

void generate_body(Traffic_source *source, bool smallest)
{
    // The buffer holds 4222 - 10 = 4212 bytes, so a generated body never exceeds the unit limit
    // and its record can be refused only for lack of room.
    Unit_writer w{source->body, sizeof source->body};
    switch (source->settings.protocol) {
    case Traffic_protocol::mtp2:
        if (smallest)
            mtp2_smallest_body(source->mtp2, w);
        else
            mtp2_next_body(source->mtp2, w);
        break;
    case Traffic_protocol::lapd:
        if (smallest)
            lapd_smallest_frame(source->lapd, w);
        else
            lapd_next_frame(source->lapd, w);
        break;
    // The ATM generators have no smaller variant, so `smallest` makes no difference to them.
    case Traffic_protocol::aal0: aal0_next_body(source->atm, w); break;
    case Traffic_protocol::aal2: aal2_next_body(source->atm, w); break;
    case Traffic_protocol::aal5: aal5_next_body(source->atm, w); break;
    case Traffic_protocol::raw:
        raw_next_octets(source->raw, w, smallest ? RAW_SMALL_CHUNK : RAW_CHUNK);
        break;
    }
    source->body_size = w.size;
    source->pending = true;
}

size_t write_record(Traffic_source *source, uint64_t unit_ms, uint8_t *out, size_t room)
{
    size_t written = traffic_line_record(source->settings.tag, unit_ms, source->body,
                                         source->body_size, out, room);
    // Clearing this only after a successful write keeps the sequence numbers gapless. The retried
    // unit carries the time of the call that finally writes it.
    if (written)
        source->pending = false;
    return written;
}

size_t next_record(Traffic_source *source, uint64_t unit_ms, uint8_t *out, size_t room,
                   bool smallest)
{
    // A body already pending goes out as it is, even if it was generated for the other value of
    // `smallest`.
    if (!source->pending)
        generate_body(source, smallest);
    return write_record(source, unit_ms, out, room);
}

}  // namespace

// The record: length, then the unit's header (tag, two spare bytes, ts_high,
// ts_low), all big-endian, then the body.
size_t traffic_line_record(uint16_t tag, uint64_t unit_ms, const uint8_t *body, size_t length,
                           uint8_t *out, size_t room)
{
    size_t unit_size = TRAFFIC_UNIT_HEADER + length;
    // The extra 2 is the length field, which does not count itself: a 5-byte body gives a length
    // of 15 and needs 17 bytes of room.
    if (unit_size > TRAFFIC_MAX_UNIT || 2 + unit_size > room)
        return 0;
    Unit_writer w{out, room};
    put16be(w, static_cast<unsigned>(unit_size));
    put16be(w, tag);
    put16be(w, 0);
    // Bits 32 to 47 of the time; higher bits are dropped.
    put16be(w, static_cast<unsigned>(unit_ms >> 32) & 0xFFFF);
    put32be(w, static_cast<uint32_t>(unit_ms));
    put_bytes(w, body, length);
    return w.size;
}

Traffic_source *traffic_source_new(const Traffic_settings &settings)
{
    // The braces zero the whole source, so it starts with nothing pending.
    Traffic_source *source = new (std::nothrow) Traffic_source{};
    if (!source)
        return nullptr;
    source->settings = settings;
    mtp2_link_init(source->mtp2, settings);
    lapd_link_init(source->lapd, settings.seed);
    atm_link_init(source->atm, settings);
    raw_line_init(source->raw, settings);
    return source;
}

void traffic_source_free(Traffic_source *source)
{
    delete source;
}

size_t traffic_next_record(Traffic_source *source, uint64_t unit_ms, uint8_t *out, size_t room)
{
    return next_record(source, unit_ms, out, room, false);
}

size_t traffic_smallest_record(Traffic_source *source, uint64_t unit_ms, uint8_t *out, size_t room)
{
    return next_record(source, unit_ms, out, room, true);
}

size_t traffic_fill(Traffic_source *source, uint64_t unit_ms, uint8_t *out, size_t room,
                    size_t max_records, bool smallest, size_t *records)
{
    size_t used = 0, count = 0;
    while (count < max_records) {
        size_t written = next_record(source, unit_ms, out + used, room - used, smallest);
        // Zero means the next unit does not fit; it stays pending and opens the next fill.
        if (written == 0)
            break;
        used += written;
        count++;
    }
    if (records)
        *records = count;
    return used;
}

bool traffic_protocol_for_job(const char *job_name, Traffic_protocol *protocol)
{
    struct Job_protocol {
        const char *name;
        Traffic_protocol protocol;
    };
    // clang-format off
    static const Job_protocol jobs[] = {
        {"mtp2_monitor", Traffic_protocol::mtp2},
        {"lapd_monitor", Traffic_protocol::lapd},
        {"atm_aal0_monitor", Traffic_protocol::aal0},
        {"atm_aal2_monitor", Traffic_protocol::aal2},
        {"atm_aal5_monitor", Traffic_protocol::aal5},
        {"raw_monitor", Traffic_protocol::raw},
    };
    // clang-format on
    for (const Job_protocol &job : jobs) {
        // The match is exact and case-sensitive; without one, *protocol is left untouched.
        if (strcmp(job.name, job_name) == 0) {
            *protocol = job.protocol;
            return true;
        }
    }
    return false;
}
