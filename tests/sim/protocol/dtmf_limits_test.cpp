// SPDX-License-Identifier: BSD-2-Clause
// The DTMF detector against the operating limits of ITU-T Q.24, with spandsp's dtmf_rx
// run on the same A-law audio as an outside referee. Every condition is played for all
// sixteen keys, each after a pause of its own length (so that the digit starts at every
// place between two analyses) and with phases of its own. What must be detected is
// detected once per key with its duration within 5 ms; what must be rejected gives
// nothing. The referee's verdict stands beside ours: where it differs from the limits,
// the row names the keys and says why. The table is printed.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <string>

#include "alaw_signals.h"
#include "dtmf_referee.h"
#include "protocol/dtmf.h"

using namespace alaw_signals;
using namespace dtmf_referee;

namespace {

// One digit as played: each frequency off by a share of itself, each at a level, for a
// time; a third tone of any frequency may join them.
struct Played {
    double row_error = 0, column_error = 0;  // 0.015 is 1.5% above the nominal frequency
    double ms = 100;
    double row_dbm0 = -10, column_dbm0 = -10;
    double third_hz = 0, third_dbm0 = -10;  // third_hz 0: no third tone
    double more_hz = 0;  // each tone so many Hz further off, the way its error goes
};

double played_hz(double nominal, double error, double more_hz)
{
    return nominal * (1 + error) + std::copysign(more_hz, error);
}

constexpr size_t pause_before_samples(size_t key)
{
    return 240 + 37 * key;
}

Octets play(const Played &p, size_t key)
{
    std::vector<Tone> parts = {
        {played_hz(row_hz[key / 4], p.row_error, p.more_hz), amplitude_of(p.row_dbm0),
         0.4 * double(key)},
        {played_hz(column_hz[key % 4], p.column_error, p.more_hz), amplitude_of(p.column_dbm0),
         1.1 * double(key)},
    };
    if (p.third_hz)
        parts.push_back({p.third_hz, amplitude_of(p.third_dbm0), 2.0});
    return silence(double(pause_before_samples(key)) / 8) + tones(parts, p.ms) + silence(150);
}

Octets white_noise(double dbm0, unsigned seed)
{
    std::mt19937 random(seed);
    // A sine's power is half its peak squared: noise of that power has this deviation.
    std::normal_distribution<double> white(0, amplitude_of(dbm0) / std::sqrt(2.0));
    Octets out;
    for (int i = 0; i < 4000; i++)
        out.push_back(linear_to_alaw(white(random)));
    return out + silence(150);
}

// Many tones of random pitch, loudness and phase between 300 and 3400 Hz.
Octets speech_band(unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> pitch(300, 3400), loudness(200, 1500),
        phase(0, 2 * M_PI);
    std::vector<Tone> voices;
    for (int i = 0; i < 40; i++)
        voices.push_back({pitch(random), loudness(random), phase(random)});
    return tones(voices, 500) + silence(150);
}

struct Condition {
    const char *what;
    std::function<Octets(size_t key)> signal;
    bool detected;                     // within the limits: every key detected; outside: nothing
    double ms = 0;                     // the duration each key must show (within 5 ms)
    std::string referee_differs = "";  // keys where spandsp's verdict is not the limits'
    const char *why = "";
};

Condition digit(const char *what, Played p, bool detected, std::string differs = "",
                const char *why = "")
{
    return {what, [p](size_t key) { return play(p, key); }, detected, p.ms, differs, why};
}

Condition other(const char *what, std::function<Octets(size_t key)> signal)
{
    return {what, std::move(signal), false};
}

// A nominal digit of 100 ms at -10 dBm0 with the second harmonic of its row or column
// tone so many dB below that tone, as a sender that distorts would send it.
Condition harmonic(const char *what, bool of_row, double below_db, bool detected,
                   std::string differs = "", const char *why = "")
{
    return {what,
            [=](size_t key) {
                double hz = 2 * (of_row ? row_hz[key / 4] : column_hz[key % 4]);
                return play({0, 0, 100, -10, -10, hz, -10 - below_db}, key);
            },
            detected,
            100,
            differs,
            why};
}

const std::string all_keys = keys;

std::vector<Condition> conditions()
{
    const double off = 0.015, far = 0.035;
    // spandsp's receiver misses some digits 1.5% off (most have the 1633 Hz column,
    // which is then 24 Hz off), the more so at 40 ms.
    const char *misses = "spandsp misses some digits 1.5% off";
    const char *misses_short = "spandsp misses some digits 1.5% off, more of them at 40 ms";
    // A sender may be off by 1.5% and 2 Hz more.
    const char *misses_more = "spandsp misses many digits 1.5% and 2 Hz off";
    const char *no_harmonics = "spandsp does not look at harmonics";
    // clang-format off
    return {
        // Within the limits.
        digit("nominal, 100 ms, -10 dBm0", {}, true),
        digit("both +1.5%, 100 ms", {off, off}, true, "D", misses),
        digit("both -1.5%, 100 ms", {-off, -off}, true, "AD", misses),
        digit("row +1.5%, column -1.5%, 100 ms", {off, -off}, true, "A7C", misses),
        digit("row -1.5%, column +1.5%, 100 ms", {-off, off}, true, "C*D", misses),
        digit("both +1.5%, 40 ms", {off, off, 40}, true, "ACD", misses_short),
        digit("both -1.5%, 40 ms", {-off, -off, 40}, true, "AB7C*#D", misses_short),
        digit("both +1.5%, 40 ms, -3 dBm0", {off, off, 40, -3, -3}, true, "ACD", misses_short),
        digit("both -1.5%, 40 ms, -30 dBm0", {-off, -off, 40, -30, -30}, true, "AB7C*#D",
              misses_short),
        digit("both +1.5%, 40 ms, -30 dBm0", {off, off, 40, -30, -30}, true, "ACD", misses_short),
        digit("both +1.5%, 250 ms, -20 dBm0", {off, off, 250, -20, -20}, true, "ABC#D", misses),
        digit("nominal, 1000 ms, -25 dBm0", {0, 0, 1000, -25, -25}, true),
        digit("both +1.5% and 2 Hz, 100 ms", {.row_error = off, .column_error = off, .more_hz = 2},
              true, "AB9C*0#D", misses_more),
        digit("both -1.5% and 2 Hz, 40 ms, -30 dBm0",
              {.row_error = -off, .column_error = -off, .ms = 40, .row_dbm0 = -30,
               .column_dbm0 = -30, .more_hz = 2},
              true, "3A56B789C*0#D", misses_more),
        digit("row +1.5% and 2 Hz, column -1.5% and 2 Hz, 40 ms",
              {.row_error = off, .column_error = -off, .ms = 40, .more_hz = 2}, true, "3A4B89C0#D",
              misses_more),
        digit("row -1.5% and 2 Hz, column +1.5% and 2 Hz, 40 ms",
              {.row_error = -off, .column_error = off, .ms = 40, .more_hz = 2}, true, "23A6B89C#D",
              misses_more),
        // What a sender may add: all its other frequencies together 20 dB below a tone.
        harmonic("the row tone's second harmonic 20 dB below it", true, 20, true),
        harmonic("the column tone's second harmonic 20 dB below it", false, 20, true),
        digit("row 6 dB above column (-24/-30 dBm0), both +1.5%, 40 ms",
              {off, off, 40, -24, -30}, true),
        digit("column 3 dB above row (-30/-27 dBm0), both -1.5%, 40 ms",
              {-off, -off, 40, -30, -27}, true, "3A6B79C*#D",
              "spandsp misses most digits 1.5% low with the column louder"),
        // Outside them.
        digit("both +3.5%", {far, far}, false),
        digit("both -3.5%", {-far, -far}, false),
        digit("row +3.5%", {far, 0}, false, "7",
              "spandsp takes some rows 3.5% off (24-33 Hz) for theirs"),
        digit("row -3.5%", {-far, 0}, false, "123A*",
              "spandsp takes some rows 3.5% off (24-33 Hz) for theirs"),
        digit("column +3.5%", {0, far}, false),
        digit("column -3.5%", {0, -far}, false),
        digit("both +5%", {0.05, 0.05}, false),
        digit("23 ms", {0, 0, 23}, false, "350", "spandsp reports some digits of 23 ms"),
        digit("23 ms, -3 dBm0", {0, 0, 23, -3, -3}, false, "350",
              "spandsp reports some digits of 23 ms"),
        digit("20 ms, both +1.5%", {off, off, 20}, false),
        digit("-36 dBm0", {0, 0, 100, -36, -36}, false),
        digit("-40 dBm0, both +1.5%", {off, off, 100, -40, -40}, false),
        digit("row 12 dB above column", {0, 0, 100, -10, -22}, false),
        digit("column 6 dB above row", {0, 0, 100, -16, -10}, false),
        other("a second column tone as loud", [](size_t key) {
            return play({0, 0, 100, -10, -10, column_hz[(key + 1) % 4]}, key);
        }),
        other("a second row tone as loud", [](size_t key) {
            return play({0, 0, 100, -10, -10, row_hz[(key / 4 + 2) % 4]}, key);
        }),
        other("a third tone of 1100 Hz as loud", [](size_t key) {
            return play({0, 0, 100, -10, -10, 1100}, key);
        }),
        // A voice or an instrument: its partials are harmonics of one pitch.
        harmonic("the row tone's second harmonic 12 dB below it", true, 12, false, all_keys,
                 no_harmonics),
        harmonic("the column tone's second harmonic 12 dB below it", false, 12, false, all_keys,
                 no_harmonics),
        other("silence", [](size_t) { return silence(500); }),
        other("white noise at -10 dBm0", [](size_t key) { return white_noise(-10, unsigned(key)); }),
        other("white noise at -25 dBm0", [](size_t key) { return white_noise(-25, unsigned(key)); }),
        other("speech-band noise", [](size_t key) { return speech_band(unsigned(100 + key)); }),
    };
    // clang-format on
}

std::string range_of(const std::vector<unsigned> &ms)
{
    if (ms.empty())
        return "";
    auto [low, high] = std::minmax_element(ms.begin(), ms.end());
    return " " + std::to_string(*low) + (*low == *high ? "" : "-" + std::to_string(*high)) + " ms";
}

}  // namespace

TEST(DtmfLimits, WithinTheLimitsEveryDigitAndItsDurationOutsideNothing)
{
    printf("%-58s %-7s %-18s %-18s %s\n", "condition", "limits", "ours", "spandsp",
           "where spandsp differs");
    for (const Condition &c : conditions()) {
        unsigned our_count = 0, referee_count = 0;
        std::vector<unsigned> our_ms, referee_ms;
        std::string wrong, differs;  // keys with our verdict wrong; keys where spandsp differs
        for (size_t key = 0; key < 16; key++) {
            Octets line = c.signal(key);
            std::vector<Dtmf_digit> found = ours(line);
            std::string digits, heard_ms;
            for (const Dtmf_digit &d : found) {
                digits += d.digit;
                heard_ms += " " + std::to_string(d.duration_ms);
                our_ms.push_back(d.duration_ms);
            }
            Referee_heard heard = referee(line);
            referee_ms.insert(referee_ms.end(), heard.durations_ms.begin(),
                              heard.durations_ms.end());
            std::string expected = c.detected ? std::string(1, keys[key]) : "";
            bool right = digits == expected &&
                         (!c.detected || std::abs(double(found[0].duration_ms) - c.ms) <= 5);
            if (!right)
                wrong += std::string(" ") + keys[key] + ":\"" + digits + "\"" + heard_ms;
            our_count += c.detected ? right : !digits.empty();
            referee_count += c.detected ? heard.digits == expected : !heard.digits.empty();
            if (heard.digits != expected)
                differs += keys[key];
        }
        EXPECT_EQ(wrong, "") << c.what << " (found per key, with durations in ms)";
        EXPECT_EQ(differs, c.referee_differs) << c.what << ": spandsp's verdict";
        auto verdict = [&](unsigned count, const std::vector<unsigned> &ms) {
            return (c.detected ? std::to_string(count) + "/16" : std::to_string(count) + " found") +
                   range_of(ms);
        };
        printf("%-58s %-7s %-18s %-18s %s%s%s\n", c.what, c.detected ? "detect" : "reject",
               verdict(our_count, our_ms).c_str(), verdict(referee_count, referee_ms).c_str(),
               differs.c_str(), differs.empty() ? "" : ": ", c.why);
    }
}

// Digits drawn at random, seeded: every key, each frequency anywhere within 1.5% (or
// from 3.5% to 4.5% off, either way), 40 to 200 ms (or 5 to 23 ms), each tone from -3
// to -30 dBm0 (or from -36 to -56 dBm0), the two within 3 dB of each other, random
// phases and pauses before.
TEST(DtmfLimits, DigitsDrawnAtRandomWithinAndOutsideTheLimits)
{
    enum Kind { within, far_off, too_short, too_quiet };
    const std::pair<Kind, const char *> kinds[] = {{within, "within the limits"},
                                                   {far_off, "one tone 3.5% to 4.5% off"},
                                                   {too_short, "5 to 23 ms"},
                                                   {too_quiet, "-36 dBm0 and below"}};
    for (const auto &[kind, what] : kinds) {
        std::mt19937 random(20 + unsigned(kind));
        std::uniform_real_distribution<double> u(0, 1);
        unsigned wrong = 0;
        for (int trial = 0; trial < 400; trial++) {
            size_t key = random() % 16;
            double row_error = (2 * u(random) - 1) * 0.015,
                   column_error = (2 * u(random) - 1) * 0.015;
            double ms = 40 + 160 * u(random), row_dbm0 = -3 - 27 * u(random);
            if (kind == far_off) {
                row_error = (u(random) < 0.5 ? -1 : 1) * (0.035 + 0.01 * u(random));
                if (u(random) < 0.5)
                    std::swap(row_error, column_error);
            } else if (kind == too_short) {
                ms = 5 + 18 * u(random);
            } else if (kind == too_quiet) {
                row_dbm0 = -36 - 20 * u(random);
            }
            double column_dbm0 = std::min(-3.0, row_dbm0 + 6 * u(random) - 3);
            if (kind == too_quiet)
                column_dbm0 = std::min(column_dbm0, -36.0);
            std::vector<Tone> parts = {
                {row_hz[key / 4] * (1 + row_error), amplitude_of(row_dbm0), 2 * M_PI * u(random)},
                {column_hz[key % 4] * (1 + column_error), amplitude_of(column_dbm0),
                 2 * M_PI * u(random)},
            };
            Octets line = silence(50 * u(random)) + tones(parts, ms) + silence(150);
            std::vector<Dtmf_digit> found = ours(line);
            bool right = kind == within ? found.size() == 1 && found[0].digit == keys[key] &&
                                              std::abs(double(found[0].duration_ms) - ms) <= 5
                                        : found.empty();
            if (!right && ++wrong <= 5)
                ADD_FAILURE() << what << ": key " << keys[key] << " row " << row_error * 100 << "% "
                              << row_dbm0 << " dBm0, column " << column_error * 100 << "% "
                              << column_dbm0 << " dBm0, " << ms << " ms: " << found.size()
                              << " found"
                              << (found.empty() ? ""
                                                : std::string(", ") + found[0].digit + " " +
                                                      std::to_string(found[0].duration_ms) + " ms");
        }
        EXPECT_EQ(wrong, 0u) << what;
    }
}
