#pragma once
// A DTMF detector over the A-law octets of one timeslot. Goertzel filters at the eight
// DTMF frequencies look at a sliding window of the latest 25.6 ms, every 5 ms; a window
// holds a digit when one row and one column tone stand out, both loud enough, within
// the usual twist, and together carrying most of the window's energy. A digit is
// reported when it ends, with its duration in line time (8000 octets a second).

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t DTMF_WINDOW = 205;  // samples per analysis
constexpr size_t DTMF_HOP = 40;      // samples between analyses (5 ms)

struct Dtmf_digit {
    char digit;            // '0'-'9', '*', '#', 'A'-'D'
    unsigned duration_ms;
};

struct Dtmf_detector {
    std::array<double, DTMF_WINDOW> window{};  // a ring of the latest samples
    size_t next = 0;       // where the next sample goes in the ring
    uint64_t samples = 0;  // samples so far
    size_t since_analysis = 0;
    char current = 0;      // the digit being heard, 0 for none
    double start = 0;      // where it started and (so far) ended, in samples
    double end = 0;
    unsigned missed = 0;   // analyses since it was last heard
};

// The linear value of one A-law octet, on a 16-bit scale.
int alaw_to_linear(uint8_t octet);

// Feeds octets to the detector; digits that ended are appended to `ended`.
void dtmf_feed(Dtmf_detector &detector, const uint8_t *alaw, size_t count,
               std::vector<Dtmf_digit> &ended);
