// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Sounds that are not DTMF but come close, as A-law, for the detector's talk-off
// tests: vowels (a glottal pulse train through formant resonators) at a pitch that
// may glide or waver, notes and chords of notes rich in harmonics, and tones sweeping
// across the band.

#include <cmath>
#include <algorithm>
#include <vector>

#include "alaw_signals.h"

namespace talkoff_signals {

using alaw_signals::Octets;
using alaw_signals::rate;
using alaw_signals::operator+;

// A vowel's formants: centre frequencies and bandwidths in Hz.
struct Formants {
    const char *name;
    double f1, f2, f3 = 2500, f4 = 3500;
    double b1 = 80, b2 = 100, b3 = 150, b4 = 250;
};

// A pitch over time: `from` to `to` Hz (the same for a steady pitch), wavering
// `vibrato` (a share of it) at `vibrato_hz`.
struct Pitch {
    double from, to;
    double vibrato = 0, vibrato_hz = 5;

    double at(double t, double ms) const
    {
        double glide = from + (to - from) * t / (ms / 1000);
        return glide * (1 + vibrato * std::sin(2 * M_PI * vibrato_hz * t));
    }
};

// A two-pole resonator with unit gain at 0 Hz, as in cascade formant synthesis.
struct Resonator {
    double a = 0, b = 0, c = 0, y1 = 0, y2 = 0;

    Resonator(double hz, double bandwidth)
    {
        double r = std::exp(-M_PI * bandwidth / rate);
        b = 2 * r * std::cos(2 * M_PI * hz / rate);
        c = -r * r;
        a = 1 - b - c;
    }
    double operator()(double x)
    {
        double y = a * x + b * y1 + c * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The glottal flow through one period (phase 0 to 1): opening over 40% of it,
// closing over the next 16%, closed for the rest.
inline double glottal_flow(double phase)
{
    constexpr double opening = 0.4, closing = 0.16;
    if (phase < opening)
        return 0.5 * (1 - std::cos(M_PI * phase / opening));
    if (phase < opening + closing)
        return std::cos(M_PI / 2 * (phase - opening) / closing);
    return 0;
}

// Samples scaled to a power of `dbm0` (that of a sine at that level), faded in and out
// over 10 ms, as A-law between 50 ms of silence before and 150 ms after.
inline Octets to_line(std::vector<double> v, double dbm0)
{
    double power = 0;
    for (double x : v)
        power += x * x;
    power /= double(std::max<size_t>(v.size(), 1));
    double amplitude = alaw_signals::amplitude_of(dbm0);
    double scale = power > 0 ? std::sqrt(amplitude * amplitude / 2 / power) : 0;
    size_t fade = size_t(rate / 100);
    Octets out = alaw_signals::silence(50);
    for (size_t i = 0; i < v.size(); i++) {
        double edge =
            std::min({1.0, double(i) / double(fade), double(v.size() - i) / double(fade)});
        out.push_back(alaw_signals::linear_to_alaw(v[i] * scale * edge));
    }
    return out + alaw_signals::silence(150);
}

// A vowel: the glottal flow's slope (the flow as radiated from the lips) through the
// four formant resonators in cascade.
inline Octets vowel(const Formants &f, const Pitch &pitch, double ms, double dbm0)
{
    Resonator r1(f.f1, f.b1), r2(f.f2, f.b2), r3(f.f3, f.b3), r4(f.f4, f.b4);
    std::vector<double> v;
    double phase = 0, flow = 0;
    for (size_t i = 0; i < size_t(ms * rate / 1000); i++) {
        phase += pitch.at(double(i) / rate, ms) / rate;
        phase -= std::floor(phase);
        double next = glottal_flow(phase);
        v.push_back(r4(r3(r2(r1(next - flow)))));
        flow = next;
    }
    return to_line(std::move(v), dbm0);
}

// Notes sounding together, each with harmonics up to 3400 Hz whose amplitudes fall as
// 1/k^rolloff (1: a bowed string or a brass note; 2: softer, a flute).
struct Note {
    double hz;
    double rolloff = 1;
};

inline Octets chord(const std::vector<Note> &notes, double ms, double dbm0)
{
    std::vector<double> v(size_t(ms * rate / 1000));
    for (size_t n = 0; n < notes.size(); n++)
        for (int k = 1; k * notes[n].hz <= 3400; k++) {
            double amplitude = std::pow(k, -notes[n].rolloff), start = 0.7 * double(k + 3 * n);
            for (size_t i = 0; i < v.size(); i++)
                v[i] += amplitude * std::sin(2 * M_PI * k * notes[n].hz * double(i) / rate + start);
        }
    return to_line(std::move(v), dbm0);
}

// A tone sweeping from `pitch.from` to `pitch.to`, with its harmonics up to 3400 Hz
// when `harmonics` (amplitudes falling as 1/k), else pure.
inline Octets sweep(const Pitch &pitch, bool harmonics, double ms, double dbm0)
{
    std::vector<double> v;
    double phase = 0;
    for (size_t i = 0; i < size_t(ms * rate / 1000); i++) {
        double hz = pitch.at(double(i) / rate, ms);
        phase += hz / rate;
        phase -= std::floor(phase);
        double x = 0;
        for (int k = 1; k == 1 || (harmonics && k * hz <= 3400); k++)
            x += std::sin(2 * M_PI * k * phase) / k;
        v.push_back(x);
    }
    return to_line(std::move(v), dbm0);
}

}  // namespace talkoff_signals
