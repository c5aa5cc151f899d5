// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// A packet record of sigtap's two file formats, written out field by field from the
// formats themselves: the reference that the writers' own formatting is held to; and
// the bytes of a file the writers wrote, read in one piece.

#include <cstdint>
#include <cstdio>
#include <vector>

#include "options.h"

namespace packet_reference {

inline void le16(std::vector<uint8_t> &b, uint32_t v)
{
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}

inline void le32(std::vector<uint8_t> &b, uint32_t v)
{
    le16(b, v & 0xFFFF);
    le16(b, v >> 16);
}

// Classic pcap: seconds and microseconds of the millisecond time stamp, both lengths,
// the data. pcapng: an enhanced packet block on `interface_id`, its data padded to 4.
inline std::vector<uint8_t> record(Output_format format, uint32_t ts_high, uint32_t ts_low,
                                   uint32_t interface_id, const uint8_t *data, uint32_t length)
{
    std::vector<uint8_t> r;
    if (format == FORMAT_CLASSIC) {
        uint64_t ms = (static_cast<uint64_t>(ts_high) << 32) | ts_low;
        le32(r, static_cast<uint32_t>(ms / 1000));
        le32(r, static_cast<uint32_t>(ms % 1000) * 1000);
        le32(r, length);
        le32(r, length);
        r.insert(r.end(), data, data + length);
        return r;
    }
    uint32_t padded = (length + 3) / 4 * 4;
    le32(r, 6);
    le32(r, padded + 32);
    le32(r, interface_id);
    le32(r, ts_high);
    le32(r, ts_low);
    le32(r, length);
    le32(r, length);
    r.insert(r.end(), data, data + length);
    for (uint32_t i = length; i < padded; i++)
        r.push_back(0);
    le32(r, padded + 32);
    return r;
}

// The whole file at `path`; empty when it cannot be read.
inline std::vector<uint8_t> file_bytes(const char *path)
{
    std::vector<uint8_t> file;
    FILE *f = fopen(path, "rb");
    if (f == nullptr)
        return file;
    fseek(f, 0, SEEK_END);
    file.resize(static_cast<size_t>(ftell(f)));
    fseek(f, 0, SEEK_SET);
    file.resize(fread(file.data(), 1, file.size(), f));
    fclose(f);
    return file;
}

}  // namespace packet_reference
