// SPDX-License-Identifier: BSD-2-Clause
// The line's frame checks: the HDLC FCS against its definition and its residue, the
// AAL5 CRC-32 check value and the AAL2 header check's divisibility.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocol/crc.h"

namespace {

// Bit by bit, straight from the definition (reflected polynomial 0x8408, initial
// value and final complement 0xFFFF), to check the table-driven version.
uint16_t reference_crc16(const uint8_t *data, size_t length)
{
    unsigned crc = 0xFFFF;
    for (size_t i = 0; i < length; i++) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    return static_cast<uint16_t>(~crc);
}

}  // namespace

TEST(Crc, KnownVectors)
{
    struct Case {
        std::string data;
        uint16_t fcs;
    };
    const Case cases[] = {
        {"123456789", 0x906E},
        {"", 0x0000},
        {std::string("\x00", 1), 0xF078},
        {"A", reference_crc16(reinterpret_cast<const uint8_t *>("A"), 1)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(crc16_x25(reinterpret_cast<const uint8_t *>(c.data.data()), c.data.size()), c.fcs)
            << "data '" << c.data << "'";
    uint8_t varied[300];
    for (size_t i = 0; i < sizeof varied; i++)
        varied[i] = static_cast<uint8_t>(i * 37 + 11);
    for (size_t length : {1u, 2u, 17u, 255u, 300u})
        EXPECT_EQ(crc16_x25(varied, length), reference_crc16(varied, length)) << length;
}

TEST(Crc, AppendedFcsLeavesTheHdlcResidue)
{
    // Running the CRC over a frame and its FCS (low byte first) always leaves the
    // fixed remainder of a good frame, which is what a receiver checks.
    const uint8_t frame[] = {0x02, 0x01, 0x00, 0x10, 0x55};
    uint16_t fcs = crc16_x25(frame, sizeof frame);
    uint8_t whole[sizeof frame + 2];
    memcpy(whole, frame, sizeof frame);
    whole[sizeof frame] = static_cast<uint8_t>(fcs);
    whole[sizeof frame + 1] = static_cast<uint8_t>(fcs >> 8);
    EXPECT_EQ(crc16_x25(whole, sizeof whole) ^ 0xFFFF, 0xF0B8);
}

TEST(Crc, Aal5AndAal2Checks)
{
    EXPECT_EQ(crc32_aal5(reinterpret_cast<const uint8_t *>("123456789"), 9), 0xFC891918u);
    // The HEC makes the 24 header bits divisible by x^5 + x^2 + 1.
    for (uint32_t bits : {0u, 1u, 0x40000u, 0x12345u, 0x7FFFFu, 0x5A5A5u}) {
        uint32_t word = bits << 5 | crc5_aal2(bits);
        for (int bit = 23; bit >= 5; bit--)
            if (word >> bit & 1)
                word ^= 0x25u << (bit - 5);
        EXPECT_EQ(word, 0u) << std::hex << bits;
    }
}
