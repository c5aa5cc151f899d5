// SPDX-License-Identifier: BSD-2-Clause
// The frame checks (see crc.h), table-driven.

#include "protocol/crc.h"

#include <array>

namespace {

// CRC-16/X.25 works on reflected bits: polynomial 0x1021 reversed is 0x8408.
constexpr std::array<uint16_t, 256> make_crc16_table()
{
    std::array<uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; byte++) {
        uint16_t crc = static_cast<uint16_t>(byte);
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0x8408)
                            : static_cast<uint16_t>(crc >> 1);
        table[byte] = crc;
    }
    return table;
}

// The AAL5 CRC is the unreflected CRC-32 with polynomial 0x04C11DB7.
constexpr std::array<uint32_t, 256> make_crc32_table()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t byte = 0; byte < 256; byte++) {
        uint32_t crc = byte << 24;
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
        table[byte] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> crc16_table = make_crc16_table();

// Eight bytes at a time (the replay's frames are checked at millions per second):
// crc16_slices[k][b] is the CRC of byte b followed by k zero bytes.
constexpr std::array<std::array<uint16_t, 256>, 8> make_crc16_slices()
{
    std::array<std::array<uint16_t, 256>, 8> slices{};
    slices[0] = crc16_table;
    for (size_t k = 1; k < 8; k++)
        for (unsigned byte = 0; byte < 256; byte++) {
            uint16_t previous = slices[k - 1][byte];
            slices[k][byte] = static_cast<uint16_t>((previous >> 8) ^ crc16_table[previous & 0xFF]);
        }
    return slices;
}

constexpr std::array<std::array<uint16_t, 256>, 8> crc16_slices = make_crc16_slices();
constexpr std::array<uint32_t, 256> crc32_table = make_crc32_table();

}  // namespace

uint16_t crc16_x25(const uint8_t *data, size_t length)
{
    uint16_t crc = 0xFFFF;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const uint8_t *d = data + i;
        unsigned x = crc ^ (d[0] | d[1] << 8);
        crc = static_cast<uint16_t>(crc16_slices[7][x & 0xFF] ^ crc16_slices[6][x >> 8] ^
                                    crc16_slices[5][d[2]] ^ crc16_slices[4][d[3]] ^
                                    crc16_slices[3][d[4]] ^ crc16_slices[2][d[5]] ^
                                    crc16_slices[1][d[6]] ^ crc16_slices[0][d[7]]);
    }
    for (; i < length; i++)
        crc = static_cast<uint16_t>((crc >> 8) ^ crc16_table[(crc ^ data[i]) & 0xFF]);
    return static_cast<uint16_t>(crc ^ 0xFFFF);
}

uint32_t crc32_aal5(const uint8_t *data, size_t length)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; i++)
        crc = (crc << 8) ^ crc32_table[((crc >> 24) ^ data[i]) & 0xFF];
    return crc ^ 0xFFFFFFFFu;
}

// Generator x^5 + x^2 + 1 over the 19 bits CID, LI and UUI, most significant first.
unsigned crc5_aal2(uint32_t header_19_bits)
{
    unsigned crc = 0;
    for (int bit = 18; bit >= 0; bit--) {
        unsigned in = (header_19_bits >> bit) & 1;
        unsigned top = (crc >> 4) & 1;
        crc = (crc << 1) & 0x1F;
        if (top ^ in)
            crc ^= 0x05;
    }
    return crc;
}
