// SPDX-License-Identifier: BSD-2-Clause
// The line jobs' records on their data connections (see records.h).

#include "data/records.h"

#include <cstring>

namespace {

constexpr size_t length_field = 2;
constexpr size_t primitive_header = 6;  // tag, flags, opcode, reserved
constexpr size_t primitive_max = 306;   // what a length field may count at most
constexpr uint8_t primitive_flags = 0x21;

constexpr unsigned fixed_bytes = 4;
constexpr unsigned longest_frame = fixed_bytes + 300;  // after the length field
constexpr uint8_t fixed[fixed_bytes] = {0x00, 0x03, 0x00, 0x00};

// A record's length field (once it has come) and, once the record is whole, the
// bytes it takes.
Line_record record_head(std::span<const uint8_t> stream)
{
    Line_record r;
    if (stream.size() < length_field)
        return r;
    r.length = size_t(stream[0]) << 8 | stream[1];
    if (stream.size() >= length_field + r.length)
        r.size = length_field + r.length;
    return r;
}

// Why a frame is refused, or null. `length` counts the bytes after the length field,
// `after` points at them.
const char *refusal(size_t length, const uint8_t *after)
{
    if (length <= fixed_bytes)
        return "no signal unit";
    if (length > longest_frame)
        return "longer than 304 bytes";
    if (std::memcmp(after, fixed, fixed_bytes) != 0)
        return "wrong fixed bytes";
    return nullptr;
}

}  // namespace

std::vector<uint8_t> lapd_primitive_encode(uint16_t tag, uint8_t opcode,
                                           std::span<const uint8_t> data)
{
    std::vector<uint8_t> record(length_field + primitive_header);
    size_t length = primitive_header + data.size();
    record[0] = uint8_t(length >> 8);
    record[1] = uint8_t(length);
    record[2] = uint8_t(tag >> 8);
    record[3] = uint8_t(tag);
    record[4] = primitive_flags;
    record[5] = opcode;
    record.insert(record.end(), data.begin(), data.end());
    return record;
}

Line_record lapd_primitive_decode(std::span<const uint8_t> stream)
{
    Line_record p = record_head(stream);
    if (stream.size() >= length_field &&
        (p.length < primitive_header || p.length > primitive_max)) {
        p.bad = true;
        p.size = 0;
        return p;
    }
    if (p.size == 0)
        return p;
    p.opcode = stream[5];
    p.body = stream.subspan(length_field + primitive_header, p.length - primitive_header);
    return p;
}

Line_record fr_frame_decode(std::span<const uint8_t> stream)
{
    Line_record f = record_head(stream);
    if (f.size == 0)
        return f;
    const uint8_t *after = stream.data() + length_field;
    f.refused = refusal(f.length, after);
    if (!f.refused)
        f.body = stream.subspan(length_field + fixed_bytes, f.length - fixed_bytes);
    return f;
}

std::vector<uint8_t> fr_frame_encode(std::span<const uint8_t> unit)
{
    size_t length = fixed_bytes + unit.size();
    std::vector<uint8_t> frame{uint8_t(length >> 8), uint8_t(length)};
    frame.insert(frame.end(), fixed, fixed + fixed_bytes);
    frame.insert(frame.end(), unit.begin(), unit.end());
    return frame;
}
