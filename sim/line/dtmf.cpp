// The DTMF detector (see dtmf.h).

#include "line/dtmf.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double sample_rate = 8000;
constexpr double row_hz[4] = {697, 770, 852, 941};
constexpr double column_hz[4] = {1209, 1336, 1477, 1633};
constexpr char keys[4][5] = {"123A", "456B", "789C", "*0#D"};

constexpr double min_amplitude = 500;      // each tone, about -33 dBm0
constexpr double max_reverse_twist = 2.51;  // column above row: 4 dB in power
constexpr double max_normal_twist = 6.31;   // row above column: 8 dB
constexpr double min_peak_ratio = 4;        // 6 dB above the other tones of its group
constexpr double min_purity = 0.5;          // share of the window's energy in the pair
constexpr unsigned gap_analyses = 4;        // 20 ms without the digit ends it
constexpr unsigned min_duration_ms = 30;

constexpr size_t filters = 8;  // the four rows, then the four columns

struct Coefficients {
    double c[filters];
};

// 2 cos(2 pi f / rate) of each filter's frequency.
const Coefficients coefficients = [] {
    Coefficients k{};
    for (size_t f = 0; f < 4; f++) {
        k.c[f] = 2 * std::cos(2 * std::numbers::pi * row_hz[f] / sample_rate);
        k.c[4 + f] = 2 * std::cos(2 * std::numbers::pi * column_hz[f] / sample_rate);
    }
    return k;
}();

// The state of the eight Goertzel filters and the energy over the samples so far.
struct Filters {
    double s1[filters] = {};
    double s2[filters] = {};
    double energy = 0;

    // All eight filters take each sample in one pass: their recursions are
    // independent, so they run side by side.
    void run(const double *samples, size_t count)
    {
        for (size_t i = 0; i < count; i++) {
            double x = samples[i];
            for (size_t f = 0; f < filters; f++) {
                double s = x + coefficients.c[f] * s1[f] - s2[f];
                s2[f] = s1[f];
                s1[f] = s;
            }
            energy += x * x;
        }
    }

    // |X(f)|^2 of filter f over the samples it has taken.
    double power(size_t f) const
    {
        return s1[f] * s1[f] + s2[f] * s2[f] - coefficients.c[f] * s1[f] * s2[f];
    }
};

struct Strongest {
    int index = 0;
    double power = 0;
    bool stands_out = true;
};

// The strongest of four tones (filters first to first + 3), and whether it stands out
// of the other three.
Strongest strongest(const Filters &filters, size_t first)
{
    double power[4];
    Strongest best;
    for (int i = 0; i < 4; i++) {
        power[i] = filters.power(first + size_t(i));
        if (power[i] > power[best.index])
            best.index = i;
    }
    best.power = power[best.index];
    for (int i = 0; i < 4; i++)
        if (i != best.index && power[i] * min_peak_ratio > best.power)
            best.stands_out = false;
    return best;
}

struct Analysis {
    char digit = 0;       // the digit the window holds, or 0
    double covered = 0;   // how many of its samples the digit's tones fill
};

// What the window holds, given the filters that have taken its samples in time order.
Analysis classify(const Filters &filters, size_t count)
{
    Strongest row = strongest(filters, 0);
    Strongest column = strongest(filters, 4);
    // For a tone of amplitude a over n samples, |X|^2 is (a n / 2)^2.
    double min_power = std::pow(min_amplitude * double(count) / 2, 2);
    if (!row.stands_out || !column.stands_out || row.power < min_power || column.power < min_power)
        return {};
    if (column.power > row.power * max_reverse_twist || row.power > column.power * max_normal_twist)
        return {};
    double energy = filters.energy;
    // A pure pair of tones over the whole window gives 1; over a part of it (the rest
    // silent), about that part.
    double purity = (row.power + column.power) / (energy * double(count) / 2);
    if (purity < min_purity)
        return {};
    return {keys[row.index][column.index], std::min(purity, 1.0) * double(count)};
}

void finish_digit(Dtmf_detector &d, std::vector<Dtmf_digit> &ended)
{
    auto duration = unsigned(std::lround((d.end - d.start) * 1000 / sample_rate));
    if (d.current && duration >= min_duration_ms)
        ended.push_back({d.current, duration});
    d.current = 0;
    d.missed = 0;
}

// One analysis of the window of the latest samples. Where a digit starts or ends, the
// part of the window its tones fill tells where in the window that happened.
void track(Dtmf_detector &d, Analysis heard, std::vector<Dtmf_digit> &ended)
{
    double at = double(d.samples);
    if (heard.digit && heard.digit == d.current) {
        d.end = at - double(DTMF_WINDOW) + heard.covered;  // a short dropout belongs to the digit
        d.missed = 0;
        return;
    }
    if (d.current) {
        if (!heard.digit && ++d.missed < gap_analyses)
            return;
        finish_digit(d, ended);
    }
    if (heard.digit) {
        d.current = heard.digit;
        d.start = at - heard.covered;
        d.end = at - double(DTMF_WINDOW) + heard.covered;
    }
}

void analyse(Dtmf_detector &d, std::vector<Dtmf_digit> &ended)
{
    // The ring from its oldest sample on: from `next` to its end, then from its start.
    Filters filters;
    filters.run(d.window.data() + d.next, DTMF_WINDOW - d.next);
    filters.run(d.window.data(), d.next);
    track(d, classify(filters, DTMF_WINDOW), ended);
}

}  // namespace

int alaw_to_linear(uint8_t octet)
{
    int a = octet ^ 0x55;
    int exponent = (a >> 4) & 7;
    int mantissa = a & 0x0F;
    int magnitude = exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
    return (a & 0x80) ? magnitude : -magnitude;
}

void dtmf_feed(Dtmf_detector &d, const uint8_t *alaw, size_t count, std::vector<Dtmf_digit> &ended)
{
    for (size_t i = 0; i < count; i++) {
        d.window[d.next] = alaw_to_linear(alaw[i]);
        d.next = (d.next + 1) % DTMF_WINDOW;
        d.samples++;
        if (++d.since_analysis >= DTMF_HOP && d.samples >= DTMF_WINDOW) {
            d.since_analysis = 0;
            analyse(d, ended);
        }
    }
}
