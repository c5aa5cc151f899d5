// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// A DTMF detector over the A-law octets of one timeslot. Every 5 ms, eight Goertzel
// filters at the DTMF frequencies look at a window of the latest 25.6 ms, in one pass
// over it. A window holds a digit when one row and one column tone stand out of their
// groups, lie within 1.5% and 2.5 Hz of their frequencies (measured from how fast
// each filter's phase turns across the window), are loud enough, within the usual
// twist, together carry nearly all of the window's energy, and have no second
// harmonics to speak of (two filters more, run over such a window alone): that tells a
// tone pair from a voice or an instrument whose harmonics come close to one. Where the
// digit starts and ends comes from the energy of its first and last windows against
// its level, so that a tone off its frequency has its true duration too. A digit is
// reported when it ends, with its duration in line time (8000 octets a second).

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t DTMF_WINDOW = 205;  // samples per analysis
constexpr size_t DTMF_HOP = 40;      // samples between analyses (5 ms)

struct Dtmf_digit {
    char digit;  // '0'-'9', '*', '#', 'A'-'D'
    unsigned duration_ms;
};

// One analysis as the detector remembers it for a while.
struct Dtmf_analysis {
    double at = -1;     // the end of its window, in samples; -1: none yet
    double energy = 0;  // the window's
    char digit = 0;     // the digit it held, or 0
};

// The detector keeps the samples of the latest window and of the one before it.
constexpr size_t DTMF_RING = DTMF_WINDOW + DTMF_HOP;

struct Dtmf_detector {
    // The latest samples twice over, so that a window is always in one piece:
    // ring[next .. next + DTMF_RING) holds them oldest first; the latest window is
    // its last DTMF_WINDOW, the one before it its first.
    std::array<double, 2 * DTMF_RING> ring{};
    size_t next = 0;       // where the next sample goes
    uint64_t samples = 0;  // samples so far
    size_t since_analysis = 0;
    int64_t energy = 0;  // of the latest window's samples
    // Each filter's output at the last analysis (real and imaginary parts), against
    // which the next one measures how far its phase turned. A window too quiet to hold
    // a tone is not filtered: the next analysis that is filters the one before it first.
    std::array<double, 8> previous_re{}, previous_im{};
    bool previous_filtered = true;
    std::array<Dtmf_analysis, 12> recent{};  // the latest analyses, a ring
    size_t recent_next = 0;
    char current = 0;         // the digit being heard, 0 for none
    double level = 0;         // its power per sample where it fills a window
    double best = 0;          // the energy of its loudest window that held it, end to end
    Dtmf_analysis onset;      // the window that tells where it started
    double last_at = 0;       // the end of its latest window
    double previous_end = 0;  // where the digit before it ended
    unsigned missed = 0;      // analyses since it was last heard
};

// The linear value of one A-law octet, on a 16-bit scale.
int alaw_to_linear(uint8_t octet);

// Feeds octets to the detector; digits that ended are appended to `ended`.
void dtmf_feed(Dtmf_detector &detector, const uint8_t *alaw, size_t count,
               std::vector<Dtmf_digit> &ended);
