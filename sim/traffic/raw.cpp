// SPDX-License-Identifier: BSD-2-Clause
// A raw timeslot: the octets of a 64 kbit/s channel carrying an HDLC-framed MTP-2
// link, as a line tap would see them (flags, bit-stuffed frames with their FCS).

#include <cstring>

#include "traffic/traffic_internal.h"

namespace {

void append_bit(Raw_line &line, unsigned bit)
{
    if (line.bits_size < sizeof line.bits)
        line.bits[line.bits_size++] = static_cast<uint8_t>(bit);
}

// A flag is never stuffed: it is what marks frame boundaries.
void append_flag(Raw_line &line)
{
    for (int i = 0; i < 8; i++)
        append_bit(line, (0x7E >> i) & 1);
}

// Frame octets go out least significant bit first, with a zero after five ones.
void append_frame(Raw_line &line, const uint8_t *frame, size_t size)
{
    unsigned ones = 0;
    for (size_t i = 0; i < size; i++) {
        for (int b = 0; b < 8; b++) {
            unsigned bit = (frame[i] >> b) & 1;
            append_bit(line, bit);
            ones = bit ? ones + 1 : 0;
            if (ones == 5) {
                append_bit(line, 0);
                ones = 0;
            }
        }
    }
}

// Moves the unsent bits to the front and adds frames (each after its opening flag,
// sometimes after a few idle flags) until enough bits for `needed` are pending.
void refill(Raw_line &line, size_t needed)
{
    memmove(line.bits, line.bits + line.bits_at, line.bits_size - line.bits_at);
    line.bits_size -= line.bits_at;
    line.bits_at = 0;
    while (line.bits_size < needed) {
        unsigned idle = random_next(line.link.random) % 4;
        for (unsigned i = 0; i < idle; i++)
            append_flag(line);
        append_flag(line);
        uint8_t frame[300];
        Unit_writer w{frame, sizeof frame};
        mtp2_next_body(line.link, w);
        append_frame(line, frame, w.size);
    }
}

}  // namespace

void raw_line_init(Raw_line &line, const Traffic_settings &settings)
{
    Traffic_settings link_settings = settings;
    link_settings.drop_fisu = false;
    link_settings.esnf = false;
    mtp2_link_init(line.link, link_settings);
    line.bits_at = line.bits_size = 0;
}

void raw_next_octets(Raw_line &line, Unit_writer &w, size_t count)
{
    if (count > RAW_CHUNK)
        count = RAW_CHUNK;
    if (line.bits_size - line.bits_at < count * 8)
        refill(line, count * 8);
    for (size_t i = 0; i < count; i++) {
        unsigned octet = 0;
        for (int b = 0; b < 8; b++)
            octet |= line.bits[line.bits_at++] << b;
        put8(w, octet);
    }
}
