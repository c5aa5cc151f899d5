// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// A-law test signals for the DTMF detector's tests: G.711 A-law of 16-bit samples, sums
// of tones, silence, and DTMF digits with their frequencies, levels and phases chosen.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace alaw_signals {

constexpr double rate = 8000;
// The peak of a 0 dBm0 sine on the 16-bit scale: A-law's full-scale sine is +3.14 dBm0.
constexpr double zero_dbm0 = 32768 / 1.43549;
const std::string keys = "123A456B789C*0#D";
constexpr double row_hz[] = {697, 770, 852, 941};
constexpr double column_hz[] = {1209, 1336, 1477, 1633};

inline double amplitude_of(double dbm0)
{
    return zero_dbm0 * std::pow(10, dbm0 / 20);
}

// G.711 A-law of a 16-bit sample.
inline uint8_t linear_to_alaw(double value)
{
    static const int segment_end[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
    int pcm = int(std::lround(std::clamp(value, -32768.0, 32767.0))) >> 3;
    int mask = 0xD5;
    if (pcm < 0) {
        mask = 0x55;
        pcm = -pcm - 1;
    }
    int segment = 0;
    while (segment < 8 && pcm > segment_end[segment])
        segment++;
    if (segment == 8)
        return uint8_t(0x7F ^ mask);
    int mantissa = segment < 2 ? (pcm >> 1) & 0x0F : (pcm >> segment) & 0x0F;
    return uint8_t(((segment << 4) | mantissa) ^ mask);
}

struct Tone {
    double hz;
    double amplitude;
    double phase = 0;  // radians at the first sample
};

using Octets = std::vector<uint8_t>;

inline Octets tones(const std::vector<Tone> &parts, double ms)
{
    Octets out;
    for (size_t i = 0; i < size_t(std::lround(ms * rate / 1000)); i++) {
        double v = 0;
        for (const Tone &t : parts)
            v += t.amplitude * std::sin(2 * M_PI * t.hz * double(i) / rate + t.phase);
        out.push_back(linear_to_alaw(v));
    }
    return out;
}

inline Octets silence(double ms)
{
    return tones(std::vector<Tone>{}, ms);
}

inline Octets operator+(Octets a, const Octets &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace alaw_signals
