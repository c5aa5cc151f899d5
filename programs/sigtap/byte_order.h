// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Fixed-order integers: capture files are little-endian, the unit's stream big-endian.
// On a little-endian host a field is one load or store of the whole word.

#include <bit>
#include <cstdint>
#include <cstring>

inline void store_le16(uint8_t *p, uint32_t v)
{
    if constexpr (std::endian::native == std::endian::little) {
        uint16_t w = static_cast<uint16_t>(v);
        memcpy(p, &w, 2);
    } else {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
    }
}

inline void store_le32(uint8_t *p, uint32_t v)
{
    if constexpr (std::endian::native == std::endian::little) {
        memcpy(p, &v, 4);
    } else {
        store_le16(p, v & 0xFFFF);
        store_le16(p + 2, v >> 16);
    }
}

inline uint8_t *put_le16(uint8_t *p, uint32_t v)
{
    store_le16(p, v);
    return p + 2;
}

inline uint8_t *put_le32(uint8_t *p, uint32_t v)
{
    store_le32(p, v);
    return p + 4;
}

inline uint32_t get_le32(const uint8_t *p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint32_t get_be16(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 8) | p[1];
}

inline uint32_t get_be32(const uint8_t *p)
{
    return (get_be16(p) << 16) | get_be16(p + 2);
}
