// SPDX-License-Identifier: BSD-2-Clause
// The simulator's traffic stream: record framing and the rules every protocol's units
// keep.

#include <gtest/gtest.h>

#include <string>

#include "traffic/traffic_internal.h"
#include "traffic_records.h"

namespace {

// The tests that loop over this table cover just what it lists, so a new Traffic_protocol value
// needs a row here before the short-room and seed tests see it.
const Traffic_protocol all_protocols[] = {
    Traffic_protocol::mtp2, Traffic_protocol::lapd, Traffic_protocol::aal0,
    Traffic_protocol::aal2, Traffic_protocol::aal5, Traffic_protocol::raw,
};

TEST(TrafficRecord, HeaderLayoutForAKnownTime)
{
    // A fixed tag and a fixed time make each header field predictable, so the test can pin the
    // byte position and byte order of every one.
    Traffic_settings settings = settings_for(Traffic_protocol::mtp2);
    settings.tag = 0x1234;
    Traffic_source *source = traffic_source_new(settings);
    uint8_t record[TRAFFIC_MAX_RECORD];
    size_t size = traffic_next_record(source, 1711539946123ull, record, sizeof record);
    traffic_source_free(source);
    // This has to be an ASSERT: the checks below read up to byte 11 of the record, the last of the
    // 2 length bytes and 10 header bytes.
    ASSERT_GE(size, 2 + TRAFFIC_UNIT_HEADER);
    EXPECT_EQ(be16(record), size - 2);         // the length counts the unit only
    EXPECT_EQ(be16(record + 2), 0x1234u);      // tag
    EXPECT_EQ(be16(record + 4), 0u);           // not interpreted
    // The time is 48 bits, split into 16 high and 32 low bits: 398 * 4294967296 + 2142962315 =
    // 1711539946123.
    EXPECT_EQ(be16(record + 6), 398u);         // ts_high
    EXPECT_EQ(be32(record + 8), 2142962315u);  // ts_low
}

TEST(TrafficRecord, EveryProtocolKeepsTheFraming)
{
    // Length and header of every unit, the size limit, and each protocol's least
    // body (what the capture program drops before the packet).
    struct Case {
        Traffic_protocol protocol;
        // Counted over the whole unit, header included, because it is compared with unit.size().
        size_t least_unit;
    };
    const Case cases[] = {
        {Traffic_protocol::mtp2, 10 + 5},  {Traffic_protocol::lapd, 12 + 3},
        {Traffic_protocol::aal0, 10 + 48}, {Traffic_protocol::aal2, 17 + 1},
        {Traffic_protocol::aal5, 22 + 4},  {Traffic_protocol::raw, 10 + 160},
    };
    for (const Case &c : cases) {
        Traffic_settings settings = settings_for(c.protocol);
        settings.tag = 30;
        // The start time has all 32 low bits set. Unit 0 therefore carries high 0 and low
        // 0xFFFFFFFF, and unit 1 must carry high 1 and low 0.
        std::vector<Unit> units = generate_units(settings, 500, 0x0000FFFFFFFFull);
        // generate_units stops at the first record whose length field disagrees with the returned
        // size, so a full count of 500 is also the framing check.
        ASSERT_EQ(units.size(), 500u) << int(c.protocol);
        for (size_t i = 0; i < units.size(); i++) {
            const Unit &unit = units[i];
            ASSERT_LE(unit.size(), TRAFFIC_MAX_UNIT);
            ASSERT_GE(unit.size(), c.least_unit) << int(c.protocol) << " unit " << i;
            EXPECT_EQ(be16(&unit[0]), 30u);
            // Puts the 48-bit time together again. The cast comes before the shift because be16
            // returns an unsigned, which is too narrow to shift by 32.
            uint64_t ms = uint64_t(be16(&unit[4])) << 32 | be32(&unit[6]);
            EXPECT_EQ(ms, 0x0000FFFFFFFFull + i);  // the carry reaches ts_high
        }
    }
}

TEST(TrafficRecord, TooLittleRoomWritesNothingAndKeepsTheUnit)
{
    for (Traffic_protocol protocol : all_protocols) {
        Traffic_settings settings = settings_for(protocol);
        settings.seed = 99;
        // The reference run. The second source below gets the same settings and the same times, so
        // its units must be equal byte for byte, headers included.
        std::vector<Unit> expected = generate_units(settings, 40);
        Traffic_source *source = traffic_source_new(settings);
        // The 8 spare bytes let the fill check notice a write past the largest record too.
        uint8_t record[TRAFFIC_MAX_RECORD + 8];
        for (size_t i = 0; i < expected.size(); i++) {
            size_t needed = expected[i].size() + 2;
            // Filled again in each round, since the successful call at the end of the round before
            // has overwritten the start of the buffer.
            memset(record, 0xEE, sizeof record);
            // One byte short must give 0 and leave the source where it was. If the refused unit
            // were lost, the next call would return a later one and differ from expected[i].
            ASSERT_EQ(traffic_next_record(source, 1711539946123ull + i, record, needed - 1), 0u);
            for (uint8_t byte : record)
                ASSERT_EQ(byte, 0xEE);
            ASSERT_EQ(traffic_next_record(source, 1711539946123ull + i, record, needed), needed);
            EXPECT_EQ(Unit(record + 2, record + needed), expected[i]) << int(protocol) << " " << i;
        }
        traffic_source_free(source);
    }
}

TEST(TrafficRecord, SeedsGiveDeterministicVariety)
{
    for (Traffic_protocol protocol : all_protocols) {
        Traffic_settings one = settings_for(protocol), other = one;
        other.seed = 2;
        // All three runs use the default start time of generate_units, so their headers agree and
        // a difference between seeds can come from the bodies only.
        std::vector<Unit> first = generate_units(one, 60);
        EXPECT_EQ(generate_units(one, 60), first) << int(protocol);
        EXPECT_NE(generate_units(other, 60), first) << int(protocol);
    }
}

TEST(TrafficFill, WholeRecordsUpToTheRoomOrTheCount)
{
    for (bool smallest : {false, true}) {
        Traffic_settings settings = settings_for(Traffic_protocol::lapd);
        Traffic_source *source = traffic_source_new(settings);
        uint8_t buffer[1000];
        size_t records = 0;
        // A record takes at least 12 bytes, so 1000 bytes hold 83 at most. The count of 1000 is
        // out of reach and the room is what ends this call.
        size_t used = traffic_fill(source, 5, buffer, sizeof buffer, 1000, smallest, &records);
        ASSERT_LE(used, sizeof buffer);
        size_t at = 0, seen = 0;
        while (at < used) {
            // Steps from length field to length field: a field of 16 moves on by 18 bytes. Landing
            // exactly on `used` shows that no record was cut short.
            at += 2 + be16(buffer + at);
            seen++;
        }
        EXPECT_EQ(at, used);
        EXPECT_EQ(seen, records);
        EXPECT_GT(records, 10u);
        // The next record would not have fitted.
        uint8_t next[TRAFFIC_MAX_RECORD];
        EXPECT_GT(traffic_next_record(source, 5, next, sizeof next), sizeof buffer - used);
        // Here the count is the limit. The result must be exactly 3, so the call sets `records`
        // anew and does not add to the earlier number.
        EXPECT_EQ(traffic_fill(source, 5, buffer, sizeof buffer, 3, smallest, &records) > 0, true);
        EXPECT_EQ(records, 3u);
        traffic_source_free(source);
    }
}

TEST(TrafficFill, SmallestUnitsForFloods)
{
    struct Case {
        Traffic_protocol protocol;
        size_t warm_up;  // regular units first (alignment, link set-up)
        size_t record_size;
    };
    const Case cases[] = {
        {Traffic_protocol::mtp2, 20, 2 + 10 + 5},  // FISU: header and FCS
        {Traffic_protocol::lapd, 2, 2 + 10 + 6},   // RR: address, control, FCS
        {Traffic_protocol::aal0, 0, 2 + 10 + 48},
        {Traffic_protocol::raw, 0, 2 + 10 + 8},
    };
    for (const Case &c : cases) {
        Traffic_source *source = traffic_source_new(settings_for(c.protocol));
        uint8_t record[TRAFFIC_MAX_RECORD];
        // The warm-up records are thrown away; they only bring the source to the state where its
        // smallest unit has the size in the table.
        for (size_t i = 0; i < c.warm_up; i++)
            traffic_next_record(source, 1, record, sizeof record);
        for (int i = 0; i < 50; i++) {
            size_t size = traffic_smallest_record(source, 1, record, sizeof record);
            ASSERT_EQ(size, c.record_size) << int(c.protocol);
            if (c.protocol == Traffic_protocol::mtp2 || c.protocol == Traffic_protocol::lapd) {
                // The FCS is the last two bytes, low byte first, and covers what follows the 12
                // bytes of length and header. Hence size - 14: 3 bytes for the 17-byte MTP2
                // record, 4 for the 18-byte LAPD one.
                EXPECT_EQ(le16(record + size - 2), crc16_x25(record + 12, size - 14));
            }
        }
        traffic_source_free(source);
    }
}

TEST(TrafficJobs, MonitorNamesMapToProtocols)
{
    struct Case {
        const char *name;
        bool known;
        Traffic_protocol protocol;
    };
    // The name must match as a whole: one extra letter, as in mtp2_monitorx, makes it unknown, and
    // so does an empty name.
    const Case cases[] = {
        {"mtp2_monitor", true, Traffic_protocol::mtp2},
        {"lapd_monitor", true, Traffic_protocol::lapd},
        {"atm_aal0_monitor", true, Traffic_protocol::aal0},
        {"atm_aal2_monitor", true, Traffic_protocol::aal2},
        {"atm_aal5_monitor", true, Traffic_protocol::aal5},
        {"raw_monitor", true, Traffic_protocol::raw},
        {"mtp2_monitorx", false, Traffic_protocol::raw},
        {"player", false, Traffic_protocol::raw},
        {"", false, Traffic_protocol::raw},
    };
    for (const Case &c : cases) {
        Traffic_protocol protocol = Traffic_protocol::raw;
        EXPECT_EQ(traffic_protocol_for_job(c.name, &protocol), c.known) << c.name;
        // For an unknown name only the return value is checked; what the call leaves in `protocol`
        // is not part of the rule.
        if (c.known) {
            EXPECT_EQ(protocol, c.protocol) << c.name;
        }
    }
}

}  // namespace
