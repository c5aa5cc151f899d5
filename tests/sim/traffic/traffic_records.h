// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Test helpers for the simulator's traffic: generating records and splitting the
// stream back into signal units, as the capture program reads it.

#include <cstdint>
#include <vector>

#include "traffic/traffic.h"

// One signal unit of the stream: the bytes after the length field.
using Unit = std::vector<uint8_t>;

inline unsigned be16(const uint8_t *p)
{
    return p[0] << 8 | p[1];
}
inline unsigned le16(const uint8_t *p)
{
    return p[0] | p[1] << 8;
}
inline uint32_t be32(const uint8_t *p)
{
    return uint32_t(be16(p)) << 16 | be16(p + 2);
}
inline uint32_t le32(const uint8_t *p)
{
    return le16(p) | uint32_t(le16(p + 2)) << 16;
}

// Generates `count` records from a fresh source and returns their signal units.
// Each record's length field must match what traffic_next_record reported.
inline std::vector<Unit> generate_units(const Traffic_settings &settings, size_t count,
                                        uint64_t unit_ms = 1711539946123ull)
{
    std::vector<Unit> units;
    Traffic_source *source = traffic_source_new(settings);
    uint8_t record[TRAFFIC_MAX_RECORD];
    for (size_t i = 0; i < count; i++) {
        size_t size = traffic_next_record(source, unit_ms + i, record, sizeof record);
        if (size < 2 || be16(record) != size - 2)
            break;  // the caller's size check reports it
        units.emplace_back(record + 2, record + size);
    }
    traffic_source_free(source);
    return units;
}

// The body of a unit: everything after the 10-byte header.
inline std::vector<uint8_t> body_of(const Unit &unit)
{
    return std::vector<uint8_t>(unit.begin() + TRAFFIC_UNIT_HEADER, unit.end());
}

inline Traffic_settings settings_for(Traffic_protocol protocol)
{
    Traffic_settings settings{};
    settings.protocol = protocol;
    return settings;
}
