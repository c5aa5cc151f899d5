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

// |X(f)|^2 of the samples at one frequency.
double goertzel_power(const double *samples, size_t count, double hz)
{
    double coefficient = 2 * std::cos(2 * std::numbers::pi * hz / sample_rate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; i++) {
        double s = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

struct Strongest {
    int index = 0;
    double power = 0;
    bool stands_out = true;
};

// The strongest of four tones, and whether it stands out of the other three.
Strongest strongest(const double *samples, size_t count, const double (&hz)[4])
{
    double power[4];
    Strongest best;
    for (int i = 0; i < 4; i++) {
        power[i] = goertzel_power(samples, count, hz[i]);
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

// What a window of samples (in time order) holds.
Analysis classify(const double *samples, size_t count)
{
    Strongest row = strongest(samples, count, row_hz);
    Strongest column = strongest(samples, count, column_hz);
    // For a tone of amplitude a over n samples, |X|^2 is (a n / 2)^2.
    double min_power = std::pow(min_amplitude * double(count) / 2, 2);
    if (!row.stands_out || !column.stands_out || row.power < min_power || column.power < min_power)
        return {};
    if (column.power > row.power * max_reverse_twist || row.power > column.power * max_normal_twist)
        return {};
    double energy = 0;
    for (size_t i = 0; i < count; i++)
        energy += samples[i] * samples[i];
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
    std::array<double, DTMF_WINDOW> ordered;  // the ring from its oldest sample on
    std::rotate_copy(d.window.begin(), d.window.begin() + std::ptrdiff_t(d.next), d.window.end(),
                     ordered.begin());
    track(d, classify(ordered.data(), ordered.size()), ended);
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
