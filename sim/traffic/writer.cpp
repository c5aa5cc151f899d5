// SPDX-License-Identifier: BSD-2-Clause
// The bounded byte writer and the seeded random source of the generators.

#include <cstring>

#include "traffic/traffic_internal.h"

void put_bytes(Unit_writer &w, const uint8_t *bytes, size_t count)
{
    if (count > w.room - w.size) {
        w.full = true;
        return;
    }
    memcpy(w.data + w.size, bytes, count);
    w.size += count;
}

void put_text(Unit_writer &w, const char *text)
{
    put_bytes(w, reinterpret_cast<const uint8_t *>(text), strlen(text));
}

void patch8(Unit_writer &w, size_t at, unsigned value)
{
    if (at < w.size)
        w.data[at] = static_cast<uint8_t>(value);
}

void patch16be(Unit_writer &w, size_t at, unsigned value)
{
    patch8(w, at, value >> 8);
    patch8(w, at + 1, value);
}

void put_fcs(Unit_writer &w)
{
    put16le(w, crc16_x25(w.data, w.size));
}

// xorshift32: cheap, and the same sequence for the same seed on every platform.
void random_seed(Traffic_random &random, uint32_t seed)
{
    random.state = seed * 2654435761u + 0x9E3779B9u;
    if (random.state == 0)
        random.state = 0x6D2B79F5u;
}

uint32_t random_next(Traffic_random &random)
{
    uint32_t x = random.state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    random.state = x;
    return x;
}

unsigned random_between(Traffic_random &random, unsigned low, unsigned high)
{
    return low + random_next(random) % (high - low + 1);
}

// Subscriber numbers start with a digit from 2 to 9, as national numbers do.
void random_digits(Traffic_random &random, char *text, unsigned count)
{
    for (unsigned i = 0; i < count; i++)
        text[i] = static_cast<char>(i == 0 ? '2' + random_next(random) % 8
                                           : '0' + random_next(random) % 10);
    text[count] = '\0';
}
