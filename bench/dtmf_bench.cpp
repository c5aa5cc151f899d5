// SPDX-License-Identifier: BSD-2-Clause
// The simulated unit's DTMF detector on a generated line: a minute of digits of every
// key, length (30-200 ms), level and frequency error (up to 2%), pauses, a faint hiss
// and speech-band tones, as A-law octets. It feeds the whole line to one detector per
// round, in pieces of 160 octets as a timeslot brings them, and prints the processor
// time of the median round and what the detector found.
//
//   dtmf_bench [rounds] [digits-file]
//
// It also counts the digits found against those played: every digit played within
// the limits the detector must meet is to be found with its duration (within 5 ms).
// The digits file gets one line per digit found, "KEY DURATION_MS", to compare two
// builds of the detector on the same line. With DTMF_BENCH_MISSED set, the digits
// within the limits that were missed or found with another duration are listed on
// the error stream.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "alaw_signals.h"  // the detector tests' A-law encoder
#include "protocol/dtmf.h"

namespace {

using alaw_signals::linear_to_alaw;
using alaw_signals::rate;

// A digit as played on the line.
struct Played {
    char key;
    double ms;
    bool within;  // within the limits the detector must meet: both tones within 1.5% and
                  // at -30 dBm0 or above (a peak of 722), 40 ms on
};

std::vector<uint8_t> make_line(std::vector<Played> &played)
{
    static const double row[] = {697, 770, 852, 941}, column[] = {1209, 1336, 1477, 1633};
    std::mt19937 random(2024);
    std::uniform_int_distribution<int> key(0, 15), tone_ms(30, 200), pause_ms(20, 300);
    std::uniform_real_distribution<double> error(-0.02, 0.02), level(800, 12000);
    std::normal_distribution<double> hiss(0, 40);
    std::vector<uint8_t> line;
    auto silence = [&](int ms) {
        for (int i = 0; i < ms * 8; i++)
            line.push_back(linear_to_alaw(hiss(random)));
    };
    while (line.size() < 50 * rate) {
        int k = key(random);
        double fr = row[k / 4] * (1 + error(random)), fc = column[k % 4] * (1 + error(random));
        double ar = level(random),
               ac = ar * std::uniform_real_distribution<double>(0.5, 1.4)(random);
        int n = tone_ms(random) * 8;
        played.push_back({"123A456B789C*0#D"[k], n / 8.0,
                          std::abs(fr / row[k / 4] - 1) <= 0.015 &&
                              std::abs(fc / column[k % 4] - 1) <= 0.015 && ar >= 722 && ac >= 722 &&
                              n >= 320});
        for (int i = 0; i < n; i++)
            line.push_back(linear_to_alaw(ar * std::sin(2 * M_PI * fr * i / rate) +
                                          ac * std::sin(2 * M_PI * fc * i / rate) + hiss(random)));
        silence(pause_ms(random));
    }
    // Ten seconds of speech-band noise: many tones of random pitch, loudness and phase.
    std::uniform_real_distribution<double> pitch(300, 3400), loudness(100, 1200),
        phase(0, 2 * M_PI);
    std::vector<std::array<double, 3>> voices;
    for (int i = 0; i < 30; i++)
        voices.push_back({pitch(random), loudness(random), phase(random)});
    for (int i = 0; i < 10 * int(rate); i++) {
        double v = 0;
        for (const auto &[hz, amplitude, start] : voices)
            v += amplitude * std::sin(2 * M_PI * hz * i / rate + start);
        line.push_back(linear_to_alaw(v));
    }
    silence(200);
    return line;
}

double cpu_seconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

int main(int argc, char **argv)
{
    int rounds = argc > 1 ? atoi(argv[1]) : 5;
    if (rounds < 1 || argc > 3) {
        fprintf(stderr, "usage: dtmf_bench [rounds] [digits-file]\n");
        return 2;
    }
    std::vector<Played> played;
    std::vector<uint8_t> line = make_line(played);
    std::vector<double> times;
    std::vector<Dtmf_digit> found;
    for (int r = 0; r < rounds; r++) {
        found.clear();
        Dtmf_detector detector;
        double start = cpu_seconds();
        for (size_t at = 0; at < line.size(); at += 160)
            dtmf_feed(detector, line.data() + at, std::min<size_t>(160, line.size() - at), found);
        times.push_back(cpu_seconds() - start);
    }
    std::sort(times.begin(), times.end());
    double median = times[times.size() / 2];
    double seconds_of_line = double(line.size()) / rate;
    printf("dtmf_bench: %.0f s of line, %zu digits found; median of %d rounds %.1f ms CPU "
           "(%.0f times real time, %.1f us per second of line)\n",
           seconds_of_line, found.size(), rounds, median * 1e3, seconds_of_line / median,
           median * 1e6 / seconds_of_line);
    // The digits found against those played, in order: a digit played outside the
    // limits may be found or not; one within them must be, with its duration.
    size_t within = 0, right = 0, wrong_duration = 0, missed = 0, extra = 0, next = 0;
    for (const Played &p : played)
        within += p.within;
    for (const Dtmf_digit &d : found) {
        // The next digit played with its key, among the next four: the first whose
        // duration it has, or else the first (a digit outside the limits before it may
        // have gone unheard).
        size_t at = played.size();
        for (size_t i = std::min(next + 4, played.size()); i-- > next;)
            if (played[i].key == d.digit &&
                (at == played.size() || std::abs(played[i].ms - d.duration_ms) <= 5 ||
                 std::abs(played[at].ms - d.duration_ms) > 5))
                at = i;
        if (at == played.size()) {
            extra++;
            continue;
        }
        for (size_t i = next; i < at; i++) {
            missed += played[i].within;
            if (getenv("DTMF_BENCH_MISSED") && played[i].within)
                fprintf(stderr, "missed %zu: %c %.0f ms\n", i, played[i].key, played[i].ms);
        }
        if (played[at].within) {
            if (std::abs(double(d.duration_ms) - played[at].ms) <= 5)
                right++;
            else
                wrong_duration++;
            if (getenv("DTMF_BENCH_MISSED") && std::abs(double(d.duration_ms) - played[at].ms) > 5)
                fprintf(stderr, "duration %zu: %c %.0f ms found %u\n", at, played[at].key,
                        played[at].ms, d.duration_ms);
        }
        next = at + 1;
    }
    for (size_t i = next; i < played.size(); i++)
        missed += played[i].within;
    printf("dtmf_bench: %zu digits played, %zu within the limits: %zu found with their duration "
           "(within 5 ms), %zu with another, %zu missed; %zu found that were not played\n",
           played.size(), within, right, wrong_duration, missed, extra);
    if (argc > 2) {
        FILE *out = fopen(argv[2], "w");
        if (!out) {
            perror(argv[2]);
            return 1;
        }
        for (const Dtmf_digit &d : found)
            fprintf(out, "%c %u\n", d.digit, d.duration_ms);
        fclose(out);
    }
    return 0;
}
