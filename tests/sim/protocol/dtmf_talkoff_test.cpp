// SPDX-License-Identifier: BSD-2-Clause
// Talk-off: the DTMF detector against sounds that are not digits but come close. Vowels
// of several speakers' formants, and of formants on the DTMF tones themselves, at every
// pitch from 80 to 320 Hz in steps of 2 Hz, steady and with vibrato, gliding through
// that range; chords of notes rich in harmonics, some of whose notes lie on DTMF tones;
// tones sweeping across the band. None of them is a digit. spandsp's dtmf_rx hears the
// same A-law octets: its verdict is printed beside ours; ours is the one asserted.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dtmf_referee.h"
#include "talkoff_signals.h"

using namespace talkoff_signals;
using dtmf_referee::ours;
using dtmf_referee::referee;

namespace {

constexpr double speech_dbm0 = -13;
constexpr double vowel_ms = 400, glide_ms = 1000;
constexpr double lowest_pitch = 80, highest_pitch = 320, pitch_step = 2;

// Typical first three formants of adult speakers' vowels, and vowels with their first
// two formants on a row and a column tone: there a pitch whose harmonics land near both
// sounds most like a digit.
const std::vector<Formants> formant_sets = {
    {"man /i/", 270, 2290, 3010},   {"man /e/", 530, 1840, 2480},
    {"man /a/", 730, 1090, 2440},   {"man /o/", 570, 840, 2410},
    {"man /u/", 300, 870, 2240},    {"woman /i/", 310, 2790, 3310, 3700},
    {"woman /e/", 610, 2330, 2990}, {"woman /a/", 850, 1220, 2810},
    {"woman /o/", 590, 920, 2710},  {"woman /u/", 370, 950, 2670},
    {"697/1209 Hz", 697, 1209},     {"770/1336 Hz", 770, 1336},
    {"852/1477 Hz", 852, 1477},     {"941/1633 Hz", 941, 1633, 2600},
};

// Equal-tempered notes (A4 440 Hz), some within 1.5% of a DTMF tone: F5 698.5 Hz (697),
// A#5 932.3 (941), E6 1318.5 (1336), F#6 1480 (1477), G#6 1661.2 (1633).
double note(int semitones_from_a4)
{
    return 440 * std::pow(2, semitones_from_a4 / 12.0);
}

struct Chord {
    const char *name;
    std::vector<int> notes;  // semitones from A4
};

const std::vector<Chord> chords = {
    {"C major (C4 E4 G4)", {-9, -5, -2}},
    {"A minor (A3 C4 E4 A4)", {-12, -9, -5, 0}},
    {"F5 F#6", {8, 21}},
    {"F5 E6", {8, 19}},
    {"A#5 E6", {13, 19}},
    {"A#5 G#6", {13, 23}},
    {"F4 F#5 (harmonics 2 on 697 and 1477)", {-4, 9}},
    {"F major (F5 A5 C6)", {8, 12, 15}},
    {"D major (D5 F#5 A5 F#6)", {5, 9, 12, 21}},
};

// One row of the table: so many sounds, each with a name.
struct Row {
    std::string what;
    size_t count;
    std::function<std::string(size_t)> name;
    std::function<Octets(size_t)> sound;
};

size_t pitches()
{
    return size_t((highest_pitch - lowest_pitch) / pitch_step) + 1;
}

double pitch(size_t i)
{
    return lowest_pitch + pitch_step * double(i);
}

std::vector<Row> rows()
{
    std::vector<Row> out;
    auto at_pitch = [](size_t i) { return std::to_string(int(pitch(i))) + " Hz"; };
    for (const Formants &f : formant_sets) {
        out.push_back(
            {std::string("vowel ") + f.name + ", steady", pitches(), at_pitch, [f](size_t i) {
                 return vowel(f, {pitch(i), pitch(i)}, vowel_ms, speech_dbm0);
             }});
        out.push_back({std::string("vowel ") + f.name + ", vibrato 5 Hz +-3%", pitches(), at_pitch,
                       [f](size_t i) {
                           return vowel(f, {pitch(i), pitch(i), 0.03}, vowel_ms, speech_dbm0);
                       }});
    }
    auto set_name = [](size_t i) { return std::string(formant_sets[i].name); };
    out.push_back(
        {"vowels gliding 80 to 320 Hz", formant_sets.size(), set_name, [](size_t i) {
             return vowel(formant_sets[i], {lowest_pitch, highest_pitch}, glide_ms, speech_dbm0);
         }});
    out.push_back(
        {"vowels gliding 320 to 80 Hz, vibrato", formant_sets.size(), set_name, [](size_t i) {
             return vowel(formant_sets[i], {highest_pitch, lowest_pitch, 0.03}, glide_ms,
                          speech_dbm0);
         }});
    for (double rolloff : {1.0, 2.0}) {
        out.push_back({"chords, harmonics falling as 1/k^" + std::to_string(int(rolloff)),
                       chords.size(), [](size_t i) { return std::string(chords[i].name); },
                       [rolloff](size_t i) {
                           std::vector<Note> notes;
                           for (int n : chords[i].notes)
                               notes.push_back({note(n), rolloff});
                           return chord(notes, 500, speech_dbm0);
                       }});
    }
    struct Sweep {
        const char *name;
        Pitch pitch;
        bool harmonics;
        double ms;
    };
    static const std::vector<Sweep> sweeps = {
        {"tone 300 to 3400 Hz in 1 s", {300, 3400}, false, 1000},
        {"tone 3400 to 300 Hz in 2 s", {3400, 300}, false, 2000},
        {"tone 600 to 1700 Hz in 3 s", {600, 1700}, false, 3000},
        {"tone 650 to 1000 Hz in 2 s, vibrato", {650, 1000, 0.03}, false, 2000},
        {"harmonics of 80 to 400 Hz in 2 s", {80, 400}, true, 2000},
        {"harmonics of 400 to 80 Hz in 4 s", {400, 80}, true, 4000},
        {"harmonics of 340 to 360 Hz in 1 s", {340, 360}, true, 1000},
    };
    out.push_back({"sweeps", sweeps.size(), [](size_t i) { return std::string(sweeps[i].name); },
                   [](size_t i) {
                       const Sweep &s = sweeps[i];
                       return sweep(s.pitch, s.harmonics, s.ms, speech_dbm0);
                   }});
    return out;
}

}  // namespace

TEST(DtmfTalkOff, NoVowelChordOrSweepIsADigit)
{
    printf("%-48s %6s  %-10s %s\n", "sounds", "count", "ours", "spandsp");
    for (const Row &row : rows()) {
        std::string our_digits, referee_digits;  // "name: digits" of each sound with any
        unsigned our_count = 0, referee_count = 0;
        for (size_t i = 0; i < row.count; i++) {
            Octets line = row.sound(i);
            std::string found;
            for (const Dtmf_digit &d : ours(line))
                found += std::string(" ") + d.digit + " " + std::to_string(d.duration_ms) + " ms";
            if (!found.empty()) {
                our_count++;
                our_digits += (our_digits.empty() ? "" : ", ") + row.name(i) + ":" + found;
            }
            std::string heard = referee(line).digits;
            if (!heard.empty()) {
                referee_count++;
                referee_digits += (referee_digits.empty() ? "" : ", ") + row.name(i) + ": " + heard;
            }
        }
        EXPECT_EQ(our_digits, "") << row.what;
        auto verdict = [](unsigned count, const std::string &which) {
            return count ? std::to_string(count) + " (" + which + ")" : std::string("none");
        };
        printf("%-48s %6zu  %-10s %s\n", row.what.c_str(), row.count,
               our_count ? std::to_string(our_count).c_str() : "none",
               verdict(referee_count, referee_digits).c_str());
    }
}
