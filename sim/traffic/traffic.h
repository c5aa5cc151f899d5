// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The traffic a simulated monitor job streams: realistic signal units of each
// protocol, framed as the unit's data stream carries them (a 2-byte big-endian
// length, then the signal unit: tag, 2 spare bytes, 48-bit millisecond receive
// time, body).
//
// Each job owns one Traffic_source. A source is deterministic for a given seed and
// allocates nothing after traffic_source_new, so the stream can be generated as
// fast as the connection takes it.

#include <cstddef>
#include <cstdint>

enum class Traffic_protocol { mtp2, lapd, aal0, aal2, aal5, raw };

struct Traffic_settings {
    Traffic_protocol protocol;
    bool drop_fisu = false;  // mtp2_monitor fisu='no': no FISUs in the stream
    bool esnf = false;       // mtp2_monitor esnf='yes': extended sequence numbers
    int vpi = 0, vci = 0;    // ATM
    uint16_t tag = 0;        // the job's tag, written in every signal unit
    uint32_t seed = 1;       // deterministic variety (point codes, numbers, CICs)
};

// The largest signal unit the stream may carry (length field value).
constexpr size_t TRAFFIC_MAX_UNIT = 4222;
// Bytes of the signal-unit header before the body: tag, spare, ts_high, ts_low.
constexpr size_t TRAFFIC_UNIT_HEADER = 10;
// The largest record: the length field and the largest unit.
constexpr size_t TRAFFIC_MAX_RECORD = 2 + TRAFFIC_MAX_UNIT;

struct Traffic_source;  // one job's generator state (call flows, sequence numbers)

Traffic_source *traffic_source_new(const Traffic_settings &settings);
void traffic_source_free(Traffic_source *source);

// Writes the next complete stream record into out with the receive time `unit_ms`
// (milliseconds since 1970). Returns the bytes written, or 0 if `room` is too small;
// then nothing is written and the same unit is offered again on the next call.
size_t traffic_next_record(Traffic_source *source, uint64_t unit_ms, uint8_t *out, size_t room);

// As traffic_next_record, but the smallest unit the stream may carry, for floods:
// an MTP-2 FISU (the next regular record when FISUs are dropped), a LAPD RR frame,
// one ATM cell payload, a short run of raw octets; the next regular record for AAL2
// and AAL5. Sequence numbers stay consistent with the regular stream.
size_t traffic_smallest_record(Traffic_source *source, uint64_t unit_ms, uint8_t *out, size_t room);

// Writes one stream record around a given body (a frame or octets taken off the simulated
// line): the length, the header with `tag` and `unit_ms`, then the body. Returns the
// bytes written, or 0 if the body is too long for a unit or `room` too small.
size_t traffic_line_record(uint16_t tag, uint64_t unit_ms, const uint8_t *body, size_t length,
                           uint8_t *out, size_t room);

// Fills out with as many whole records as fit (at most max_records), all with the
// same receive time; smallest = true uses traffic_smallest_record. Returns the bytes
// written; *records (if given) receives the number of records.
size_t traffic_fill(Traffic_source *source, uint64_t unit_ms, uint8_t *out, size_t room,
                    size_t max_records, bool smallest, size_t *records);

// The protocol a monitor job of the given element name streams ("mtp2_monitor",
// "lapd_monitor", "atm_aal0_monitor", "atm_aal2_monitor", "atm_aal5_monitor",
// "raw_monitor"). Returns false for any other name.
bool traffic_protocol_for_job(const char *job_name, Traffic_protocol *protocol);
