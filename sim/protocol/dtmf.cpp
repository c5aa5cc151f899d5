// SPDX-License-Identifier: BSD-2-Clause
// The DTMF detector (see dtmf.h).

#include "protocol/dtmf.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace {

constexpr double sample_rate = 8000;
constexpr double nominal_hz[8] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};  // rows, columns
constexpr char keys[4][5] = {"123A", "456B", "789C", "*0#D"};

constexpr double min_amplitude = 500;       // each tone, about -33 dBm0
constexpr double max_reverse_twist = 2.51;  // column above row: 4 dB in power
constexpr double max_normal_twist = 6.31;   // row above column: 8 dB
constexpr double min_peak_ratio = 4;        // 6 dB above the other tones of its group
// A tone passes within 1.5% and 2 Hz of its frequency, what a sender may be off, and
// half a hertz more for the measurement: 1.76% at 697 Hz, 1.65% at 1633 Hz; from 3.5%
// on it fails. Further out, two harmonics of a voice come close enough to a row and a
// column tone at many more pitches.
constexpr double max_frequency_share = 0.015;
constexpr double max_frequency_slack_hz = 2.5;
// A tone pair carries nearly all of a window's power, and its tones have no second
// harmonics to speak of (a sender's other frequencies are together 20 dB below a tone);
// a voice spreads its power over many harmonics of its pitch, an instrument too.
constexpr double min_purity = 0.93;                      // share of the window's power in the pair
constexpr double max_second_harmonic = 0.0158;           // of its tone's power: 18 dB below it
constexpr unsigned gap_analyses = 8;                     // 40 ms without the digit ends it
constexpr double max_dropout = 15 * sample_rate / 1000;  // a shorter gap belongs to the digit
constexpr unsigned min_duration_ms = 32;                 // 40 ms passes, 23 ms fails
constexpr double min_fill = 0.8;                         // of its level, the digit's best window
constexpr double max_rise = 1.1;  // of the energy, from one window to the next
                                  // past a digit's edge

constexpr size_t filters = 8;
constexpr size_t window = DTMF_WINDOW;
constexpr size_t hop = DTMF_HOP;
// Each tone's frequency comes from how far its filter's phase turned over the `hop`
// samples since the last analysis: that tells offsets up to 100 Hz either way. The
// taper keeps a tone's filter to that tone, within 2 bins (78 Hz) of it, and the
// other tones out.
constexpr double gain_step_hz = 0.25;  // of the table of the taper's response
constexpr size_t gain_steps = 601;     // 0 to 150 Hz off, where its lobes are 40 dB down
constexpr double gain_reach_hz = gain_step_hz * double(gain_steps - 1);

struct Coefficients {
    double c[filters];  // 2 cos w, the Goertzel recursion's
    double cos_w[filters], sin_w[filters];
    std::complex<double> turn_back[filters];  // e^{-j w hop}
    double taper[window];                     // a Hann window
    double taper_square_sum = 0;
    // sum of taper[n] e^{j d (n - middle)} for d so many Hz: real, as the taper is
    // symmetric about its middle; past 2 bins it turns negative
    double response[gain_steps];
};

const Coefficients coefficients = [] {
    Coefficients k{};
    for (size_t f = 0; f < filters; f++) {
        double w = 2 * std::numbers::pi * nominal_hz[f] / sample_rate;
        k.c[f] = 2 * std::cos(w);
        k.cos_w[f] = std::cos(w);
        k.sin_w[f] = std::sin(w);
        k.turn_back[f] = std::polar(1.0, -w * double(hop));
    }
    for (size_t n = 0; n < window; n++) {
        k.taper[n] =
            0.5 - 0.5 * std::cos(2 * std::numbers::pi * (double(n) + 0.5) / double(window));
        k.taper_square_sum += k.taper[n] * k.taper[n];
    }
    for (size_t i = 0; i < gain_steps; i++) {
        double d = 2 * std::numbers::pi * double(i) * gain_step_hz / sample_rate;
        double sum = 0;
        for (size_t n = 0; n < window; n++)
            sum += k.taper[n] * std::cos(d * (double(n) - double(window - 1) / 2));
        k.response[i] = sum;
    }
    return k;
}();

// The taper's response to a tone `hz` off a filter's frequency, with its sign (the
// table's last beyond its reach).
double taper_response(double hz)
{
    double at = std::min(std::abs(hz) / gain_step_hz, double(gain_steps - 1));
    auto i = std::min(size_t(at), gain_steps - 2);
    double part = at - double(i);
    return coefficients.response[i] * (1 - part) + coefficients.response[i + 1] * part;
}

double taper_gain(double hz)
{
    return std::abs(taper_response(hz));
}

// How far off its frequency a tone of filter f passes, in Hz.
constexpr double max_offset_hz(size_t f)
{
    return max_frequency_share * nominal_hz[f] + max_frequency_slack_hz;
}

// Below this energy a window holds no tone that could pass: a tone within
// max_offset_hz of its filter gives |X| >= a/2 times the taper's least response
// there, and |X| <= sqrt(energy * taper_square_sum) (Cauchy-Schwarz), so a tone of
// min_amplitude needs at least this much. Half of it, to leave rounding aside.
const double quiet_energy = [] {
    double least_gain = coefficients.response[0];
    double widest_hz = max_offset_hz(filters - 1);
    for (size_t i = 0; double(i) * gain_step_hz <= widest_hz + gain_step_hz; i++)
        least_gain = std::min(least_gain, std::abs(coefficients.response[i]));
    double x = min_amplitude / 2 * std::max(least_gain, 1.0);
    return 0.5 * x * x / coefficients.taper_square_sum;
}();

// The eight Goertzel filters over the tapered window, and its energy with and
// without the taper.
struct Filters {
    double s1[filters] = {};
    double s2[filters] = {};
    double energy = 0, tapered_energy = 0;
    double head = 0, tail = 0;  // the energy of the first and the last `hop` samples

    // All eight filters take each sample in one pass: their recursions are
    // independent, so they run side by side.
    void run(const double *samples, size_t from, size_t to)
    {
        for (size_t i = from; i < to; i++) {
            double x = samples[i], t = x * coefficients.taper[i];
            for (size_t f = 0; f < filters; f++) {
                double s = t + coefficients.c[f] * s1[f] - s2[f];
                s2[f] = s1[f];
                s1[f] = s;
            }
            energy += x * x;
            tapered_energy += t * t;
        }
    }

    void run(const double *samples)
    {
        run(samples, 0, hop);
        head = energy;
        run(samples, hop, window - hop);
        tail = -energy;
        run(samples, window - hop, window);
        tail += energy;
    }

    // Filter f's output: the tapered window's spectrum at its frequency, in the phase
    // of the latest sample (sum of x[n] e^{j w (last - n)}).
    std::complex<double> output(size_t f) const
    {
        return {s1[f] - coefficients.cos_w[f] * s2[f], coefficients.sin_w[f] * s2[f]};
    }
};

// What one filter makes of the window: the amplitude of the tone near its frequency
// and the tone's frequency.
struct Tone {
    double amplitude = 0;         // of the tone, its offset allowed for
    double offset_hz = 0;         // measured - nominal
    double hz = 0;                // measured
    std::complex<double> output;  // the filter's
};

// `now` and `before` are the filter's outputs at this analysis and the last: for a
// tone off by d radians a sample, now = before e^{j (w + d) hop}.
Tone measure(size_t f, std::complex<double> now, std::complex<double> before)
{
    double turn = std::arg(now * std::conj(before) * coefficients.turn_back[f]);
    double hz = turn / double(hop) * sample_rate / (2 * std::numbers::pi);
    Tone t;
    t.offset_hz = hz;
    t.hz = nominal_hz[f] + hz;
    t.output = now;
    // A tone of amplitude a gives |X| = a/2 times the taper's response.
    t.amplitude = 2 * std::abs(now) / std::max(taper_gain(hz), 1.0);
    return t;
}

// Filters at twice the frequencies of two tones over the tapered window (oldest sample
// first): their outputs, in the phase of the latest sample as Filters::output.
std::array<std::complex<double>, 2> second_harmonics(const double *samples, double row_hz,
                                                     double column_hz)
{
    double w[2] = {4 * std::numbers::pi * row_hz / sample_rate,
                   4 * std::numbers::pi * column_hz / sample_rate};
    double c[2] = {2 * std::cos(w[0]), 2 * std::cos(w[1])}, s1[2] = {}, s2[2] = {};
    for (size_t i = 0; i < window; i++) {
        double t = samples[i] * coefficients.taper[i];
        for (size_t k = 0; k < 2; k++) {
            double x = t + c[k] * s1[k] - s2[k];
            s2[k] = s1[k];
            s1[k] = x;
        }
    }
    std::array<std::complex<double>, 2> out;
    for (size_t k = 0; k < 2; k++)
        out[k] = {s1[k] - std::cos(w[k]) * s2[k], std::sin(w[k]) * s2[k]};
    return out;
}

// Whether the two tones are free of second harmonics, as a tone pair is and a voice or
// an instrument, whose partials are harmonics of one pitch, is not. Twice the row
// tone's frequency may lie within the taper's reach of the column tone (for 2, 6 and
// C): the column tone's response there follows from its response in its own filter,
// and is taken off. A tone of amplitude a and phase p, off by d radians a sample from
// a filter's frequency w, gives (a/2) e^{j p} e^{j w last} e^{j d last/2} response(d)
// there, with last = window - 1.
bool clean(const double *samples, const Tone &row, const Tone &column)
{
    auto [row_harmonic, column_harmonic] = second_harmonics(samples, row.hz, column.hz);
    double at = 2 * row.hz, nominal = column.hz - column.offset_hz;
    if (std::abs(column.hz - at) < gain_reach_hz) {
        double gap = 2 * std::numbers::pi * (at - nominal) / sample_rate;
        row_harmonic -= column.output * std::polar(taper_response(column.hz - at) /
                                                       taper_response(column.offset_hz),
                                                   gap * double(window - 1) / 2);
    }
    // A tone of amplitude a gives |X| = a/2 times the taper's response.
    auto power = [](std::complex<double> x) {
        return 4 * std::norm(x) / (coefficients.response[0] * coefficients.response[0]);
    };
    return power(row_harmonic) <= max_second_harmonic * row.amplitude * row.amplitude &&
           power(column_harmonic) <= max_second_harmonic * column.amplitude * column.amplitude;
}

struct Analysis {
    char digit = 0;       // the digit the window holds, or 0
    double energy = 0;    // the window's
    bool filled = false;  // whether sound fills it from end to end
};

// The strongest of four filters' powers, if it stands out of the other three by
// min_peak_ratio; else -1.
int strongest(const double *power)
{
    int best = 0;
    for (int i = 1; i < 4; i++)
        if (power[i] > power[best])
            best = i;
    for (int i = 0; i < 4; i++)
        if (i != best && power[i] * min_peak_ratio > power[best])
            return -1;
    return best;
}

// What the window (oldest sample first) holds; d.previous_re/d.previous_im hold each
// filter's output at the last analysis, and get this one's.
Analysis classify(const double *samples, Dtmf_detector &d)
{
    Analysis a;
    if (double(d.energy) < quiet_energy) {
        a.energy = double(d.energy);  // the same sum the filters would make
        d.previous_filtered = false;
        return a;
    }
    if (!d.previous_filtered) {
        Filters before;
        before.run(samples - hop);
        for (size_t f = 0; f < filters; f++) {
            d.previous_re[f] = before.output(f).real();
            d.previous_im[f] = before.output(f).imag();
        }
        d.previous_filtered = true;
    }
    Filters bank;
    bank.run(samples);
    a.energy = bank.energy;
    double edge = bank.energy / double(window) * double(hop) / 2;
    a.filled = bank.head >= edge && bank.tail >= edge;
    // Each filter's power first; the frequency and amplitude only of the strongest
    // row and column.
    std::complex<double> now[filters], before[filters];
    double power[filters];
    for (size_t f = 0; f < filters; f++) {
        now[f] = bank.output(f);
        power[f] = std::norm(now[f]);
        before[f] = {d.previous_re[f], d.previous_im[f]};
        d.previous_re[f] = now[f].real();
        d.previous_im[f] = now[f].imag();
    }
    int r = strongest(power), c = strongest(power + 4);
    if (r < 0 || c < 0)
        return a;
    Tone row = measure(size_t(r), now[r], before[r]);
    Tone column = measure(size_t(4 + c), now[4 + c], before[4 + c]);
    if (std::abs(row.offset_hz) > max_offset_hz(size_t(r)) ||
        std::abs(column.offset_hz) > max_offset_hz(size_t(4 + c)))
        return a;
    if (row.amplitude < min_amplitude || column.amplitude < min_amplitude)
        return a;
    double row_power = row.amplitude * row.amplitude,
           column_power = column.amplitude * column.amplitude;
    if (column_power > row_power * max_reverse_twist || row_power > column_power * max_normal_twist)
        return a;
    // A sine of amplitude a has power a^2 / 2 a sample.
    double purity = (row_power + column_power) / 2 * coefficients.taper_square_sum /
                    std::max(bank.tapered_energy, 1.0);
    if (purity < min_purity || !clean(samples, row, column))
        return a;
    a.digit = keys[r][c];
    return a;
}

// The analysis `back` analyses before the latest.
const Dtmf_analysis &recent(const Dtmf_detector &d, size_t back)
{
    return d.recent[(d.recent_next + d.recent.size() - 1 - back) % d.recent.size()];
}

// How many of a window's samples the digit fills, from the window's energy: where
// nothing else sounds, that tells where in the window the digit started or ended.
double covered(const Dtmf_detector &d, double energy)
{
    return std::min(double(window), energy / d.level);
}

// Of the latest window, where a digit is first heard, and the windows before it that
// held nothing, the one it fills closest to half of what it fills of the latest: that
// one tells best where it started. Going back, the energy falls until the digit is
// not in the window; where it rises again, or before the digit that ended last, the
// windows are not its.
Dtmf_analysis onset_window(const Dtmf_detector &d)
{
    const Dtmf_analysis *best = &recent(d, 0);
    double half = best->energy / 2, later = best->energy;
    for (size_t back = 1; back < d.recent.size(); back++) {
        const Dtmf_analysis &a = recent(d, back);
        if (a.at < 0 || a.digit || a.at <= d.previous_end || a.energy > later * max_rise)
            break;
        if (std::abs(a.energy - half) < std::abs(best->energy - half))
            best = &a;
        later = a.energy;
    }
    return *best;
}

double digit_start(const Dtmf_detector &d)
{
    return std::max(d.onset.at - covered(d, d.onset.energy), d.previous_end);
}

// Of the digit's last window and those after it that held nothing (the latest left
// out when `but_latest`), the one the digit fills closest to half: where it ended.
// The energy falls after the digit's last window; where it rises again, something
// else has begun.
double digit_end(const Dtmf_detector &d, bool but_latest)
{
    size_t last = but_latest;  // how far back the digit's last window is
    while (last + 1 < d.recent.size() && recent(d, last).at > d.last_at)
        last++;
    const Dtmf_analysis *best = &recent(d, last);
    if (best->at != d.last_at)
        return d.last_at;
    double half = d.level * double(window) / 2, earlier = best->energy;
    for (size_t back = last; back-- > size_t(but_latest);) {
        const Dtmf_analysis &a = recent(d, back);
        if (a.digit || a.energy > earlier * max_rise)
            break;
        if (std::abs(a.energy - half) < std::abs(best->energy - half))
            best = &a;
        earlier = a.energy;
    }
    return best->at - double(window) + covered(d, best->energy);
}

// A digit counts when it was recognised in a window it filled from end to end, as
// loud as anywhere (a tone off its frequency may pass in a window it fills only in
// part), and lasted long enough.
void finish_digit(Dtmf_detector &d, std::vector<Dtmf_digit> &ended, bool but_latest)
{
    if (d.current) {
        double end = digit_end(d, but_latest);
        double samples = std::max(0.0, end - digit_start(d));
        auto duration = unsigned(std::lround(samples * 1000 / sample_rate));
        if (d.best >= min_fill * d.level * double(window) && duration >= min_duration_ms)
            ended.push_back({d.current, duration});
        d.previous_end = end;
    }
    d.current = 0;
    d.missed = 0;
}

// One analysis of the window of the latest samples. The digit's level is that of the
// loudest window from its first to its end, where its tones fill the window; the
// windows where it starts and ends, which it fills only in part, tell from their
// energy where that happened.
void track(Dtmf_detector &d, Analysis heard, std::vector<Dtmf_digit> &ended)
{
    double at = double(d.samples);
    d.recent[d.recent_next] = {at, heard.energy, heard.digit};
    d.recent_next = (d.recent_next + 1) % d.recent.size();
    double power = heard.energy / double(window);
    if (d.current && heard.digit == d.current) {
        // After a gap, the same digit again is the same tone when the gap was short.
        bool same = d.missed == 0;
        if (!same) {
            Dtmf_detector again = d;
            again.previous_end = d.last_at;  // look back no further than its last window
            again.onset = onset_window(again);
            same = digit_start(again) - digit_end(d, true) <= max_dropout;
        }
        if (same) {
            d.last_at = at;
            d.level = std::max(d.level, power);
            if (heard.filled)
                d.best = std::max(d.best, heard.energy);
            d.missed = 0;
            return;
        }
    }
    if (d.current) {
        if (!heard.digit && ++d.missed < gap_analyses)
            return;
        finish_digit(d, ended, heard.digit != 0);
    }
    if (heard.digit) {
        d.current = heard.digit;
        d.level = power;
        d.best = heard.filled ? heard.energy : 0;
        d.onset = onset_window(d);
        d.last_at = at;
    }
}

}  // namespace

int alaw_to_linear(uint8_t octet)
{
    int a = octet ^ 0x55;
    int exponent = (a >> 4) & 7;
    int mantissa = a & 0x0F;
    int magnitude =
        exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
    return (a & 0x80) ? magnitude : -magnitude;
}

void dtmf_feed(Dtmf_detector &d, const uint8_t *alaw, size_t count, std::vector<Dtmf_digit> &ended)
{
    for (size_t i = 0; i < count; i++) {
        int x = alaw_to_linear(alaw[i]);
        double leaving = d.ring[d.next + hop];  // a window ago (either copy)
        d.energy += int64_t(x) * x - int64_t(leaving * leaving);
        d.ring[d.next] = x;
        d.ring[d.next + DTMF_RING] = x;
        d.next = d.next + 1 == DTMF_RING ? 0 : d.next + 1;
        d.samples++;
        // From the first 5 ms on: until the window has filled, its older part is the
        // silence the ring starts with, so that a digit at the very start has its edge.
        if (++d.since_analysis >= DTMF_HOP) {
            d.since_analysis = 0;
            track(d, classify(d.ring.data() + d.next + hop, d), ended);
        }
    }
}
