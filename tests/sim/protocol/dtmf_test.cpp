// SPDX-License-Identifier: BSD-2-Clause
// The DTMF detector of the simulated line, fed A-law generated here: every digit with
// its duration, and what must give nothing (silence, noise, one tone, bad twist, too
// short, too quiet).

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "alaw_signals.h"
#include "protocol/dtmf.h"

namespace {

using namespace alaw_signals;

// The key's place in the table gives both tones: '6' is at index 6, so row 6 / 4 = 1 (770 Hz) and
// column 6 % 4 = 2 (1477 Hz). The key must be in the table, as a failed find would index far
// outside the arrays. Amplitudes are peaks on the 16-bit scale, and the defaults add up to at most
// 14000, well short of clipping.
Octets digit(char key, double ms, double row_amplitude = 7000, double column_amplitude = 7000)
{
    static const std::string keys = "123A456B789C*0#D";
    static const double row[] = {697, 770, 852, 941}, column[] = {1209, 1336, 1477, 1633};
    size_t i = keys.find(key);
    return tones({{row[i / 4], row_amplitude}, {column[i % 4], column_amplitude}}, ms);
}

// Everything the detector reports for the octets, fed in pieces of `piece` octets and
// followed by enough silence to end the last digit.
std::vector<Dtmf_digit> detect(const Octets &octets, size_t piece = 160)
{
    Octets all = octets + silence(100);
    // A new detector for each call, so no state carries over from one signal to the next.
    Dtmf_detector detector;
    std::vector<Dtmf_digit> ended;
    // The last piece may be shorter than the others; the minimum keeps the read inside the buffer.
    for (size_t at = 0; at < all.size(); at += piece)
        dtmf_feed(detector, all.data() + at, std::min(piece, all.size() - at), ended);
    return ended;
}

std::string digits_of(const std::vector<Dtmf_digit> &found)
{
    std::string out;
    for (const auto &d : found)
        out += d.digit;
    return out;
}

}  // namespace

TEST(Dtmf, ALawDecodesBothSignsAndEverySegment)
{
    // These are the codes nearest to and farthest from zero for each sign. Each decodes to the
    // middle of its interval: 0xD5 covers 0 to 15 and gives 8, 0xAA covers 31744 to 32767 and
    // gives 32256.
    EXPECT_EQ(alaw_to_linear(0xD5), 8);
    EXPECT_EQ(alaw_to_linear(0x55), -8);
    EXPECT_EQ(alaw_to_linear(0xAA), 32256);
    EXPECT_EQ(alaw_to_linear(0x2A), -32256);
    // A-law steps grow with the level, so the allowed error does too: a sixteenth of the value,
    // plus 16 for the fixed steps near zero.
    for (int v = -32000; v <= 32000; v += 977)
        EXPECT_NEAR(alaw_to_linear(linear_to_alaw(v)), v, std::abs(v) / 16.0 + 16) << v;
}

TEST(Dtmf, AllSixteenDigitsAreDetectedWithTheirDuration)
{
    const std::string keys = "0123456789*#ABCD";
    // The result must not depend on where the feed is split. Single octets and sevens cut the
    // tones at odd places, while 4000 octets are 500 ms, so one call can bring the ends of several
    // digits.
    for (size_t piece : {1, 7, 160, 4000}) {
        Octets line;
        for (char key : keys)
            line = line + digit(key, 100) + silence(100);
        std::vector<Dtmf_digit> found = detect(line, piece);
        EXPECT_EQ(digits_of(found), keys) << "pieces of " << piece;
        for (const auto &d : found)
            EXPECT_NEAR(d.duration_ms, 100, 3) << d.digit;
    }
}

TEST(Dtmf, DurationsFollowTheTone)
{
    for (double ms : {40.0, 65.0, 100.0, 250.0, 1000.0}) {
        // The 33 ms of silence makes the tone start in the middle of a 160-octet piece (at sample
        // 264) instead of at the first sample.
        std::vector<Dtmf_digit> found = detect(silence(33) + digit('5', ms));
        ASSERT_EQ(found.size(), 1u) << ms;
        EXPECT_NEAR(found[0].duration_ms, ms, 3) << ms;
    }
}

TEST(Dtmf, APauseSeparatesTheSameDigitTwice)
{
    EXPECT_EQ(digits_of(detect(digit('7', 60) + silence(40) + digit('7', 60))), "77");
    // Different digits need no pause: the change of tones alone must end the first and start the
    // second.
    EXPECT_EQ(digits_of(detect(digit('7', 60) + digit('8', 60))), "78");
}

TEST(Dtmf, DigitsCloseTogetherKeepTheirDurations)
{
    // A louder digit soon after a quieter one does not make the quieter one look as if
    // it never filled a window; the same digit after a short pause is a second digit.
    struct Case {
        const char *what;
        char first;
        // Each amplitude is used for both tones of its digit, so the cases vary loudness between
        // digits without adding twist.
        double first_amplitude, pause_ms;
        char second;
        double second_amplitude;
    };
    const Case cases[] = {
        {"a louder digit 24 ms later", '*', 2000, 24, '0', 12000},
        {"a louder digit 30 ms later", '9', 1500, 30, '5', 9000},
        {"a quieter digit 24 ms later", '0', 12000, 24, '*', 2000},
        {"as loud, 21 ms later", '#', 6000, 21, '1', 6000},
        {"the same digit 25 ms later", '9', 6000, 25, '9', 6000},
    };
    for (const Case &c : cases) {
        std::vector<Dtmf_digit> found = detect(
            silence(17) + digit(c.first, 120, c.first_amplitude, c.first_amplitude) +
            silence(c.pause_ms) + digit(c.second, 80, c.second_amplitude, c.second_amplitude));
        // Stops the test on a mismatch, since the lines below index both digits.
        ASSERT_EQ(digits_of(found), (std::string{c.first, c.second})) << c.what;
        EXPECT_NEAR(found[0].duration_ms, 120, 5) << c.what;
        EXPECT_NEAR(found[1].duration_ms, 80, 5) << c.what;
    }
}

TEST(Dtmf, TwistWithinTheUsualLimitsOnly)
{
    struct Case {
        const char *what;
        double row, column;
        bool detected;
    };
    // The limits are not symmetric: a ratio of 2 (6 dB) passes when the row is louder and fails
    // when the column is.
    const Case cases[] = {
        {"row 6 dB above the column", 8000, 4000, true},
        {"column 3 dB above the row", 5000, 7000, true},
        {"row 12 dB above the column", 8000, 2000, false},
        {"column 6 dB above the row", 4000, 8000, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(detect(digit('9', 100, c.row, c.column)).size(), c.detected ? 1u : 0u) << c.what;
}

TEST(Dtmf, NothingButDigitsIsReported)
{
    // The fixed seed makes the signals repeatable, but they all draw from this one generator in
    // turn, so adding or moving a draw changes the signals made after it.
    std::mt19937 random(7);
    std::normal_distribution<double> white(0, 3000);
    Octets noise, drowned;
    for (int i = 0; i < 8000; i++) {
        noise.push_back(linear_to_alaw(white(random)));
        double tone =
            1500 * (std::sin(2 * M_PI * 697 * i / rate) + std::sin(2 * M_PI * 1209 * i / rate));
        // A second draw, doubled to a deviation of 6000. Its power is 36 million against 2.25
        // million for the two tones of '1' together, which leaves the digit 12 dB below the noise.
        drowned.push_back(linear_to_alaw(tone + 2 * white(random)));
    }
    // Speech-band noise: many tones of random pitch, loudness and phase, 300 to 3400 Hz.
    std::uniform_real_distribution<double> pitch(300, 3400), loudness(200, 1500),
        phase(0, 2 * M_PI);
    std::vector<std::array<double, 3>> voices;
    for (int i = 0; i < 40; i++)
        voices.push_back({pitch(random), loudness(random), phase(random)});
    Octets speech;
    for (int i = 0; i < 16000; i++) {
        double v = 0;
        for (const auto &[hz, amplitude, start] : voices)
            v += amplitude * std::sin(2 * M_PI * hz * i / rate + start);
        speech.push_back(linear_to_alaw(v));
    }
    // Each tonal case breaks one condition and keeps the others: a missing group, two tones of the
    // same group, frequencies outside both groups, or a proper '1' that is too short or too weak.
    // The quiet one lasts 200 ms, so its level of about -38 dBm0 per tone is what must rule it
    // out.
    const std::pair<const char *, Octets> cases[] = {
        {"silence", silence(1000)},
        {"white noise", noise},
        {"speech-band noise", speech},
        {"one row tone", tones({{770, 8000}}, 500)},
        {"one column tone", tones({{1336, 8000}}, 500)},
        {"two row tones", tones({{697, 7000}, {941, 7000}}, 500)},
        {"a dial tone", tones({{350, 7000}, {440, 7000}}, 500)},
        {"a digit of 20 ms", digit('1', 20)},
        {"a digit too quiet", digit('1', 200, 300, 300)},
        {"a digit drowned in noise", drowned},
    };
    for (const auto &[what, octets] : cases)
        EXPECT_EQ(digits_of(detect(octets)), "") << what;
}
