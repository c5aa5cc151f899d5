// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Scripted faults for tests: answers replaced by given texts or raw bytes, connections
// closed in the middle of a message, failsafe announcements, data connections refused,
// delayed, opened from a wrong address or cut after a number of signal units, control
// connections dropped while their jobs go on, events on a schedule, firmware versions and
// LAPD layers that misbehave.
//
// One fault per line (of a scenario file, or of a --fault option): a fault word and its
// arguments. Each word, its arguments and what it does stand once, in the table that
// fault_words() returns (faults_table.cpp), which also drives --help and the manual page.
// Lines starting with '#' are comments.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

enum class Fault_action { answer, raw, close };

struct Answer_rule {
    int nth = 0;        // 1-based message number on its connection; 0: match by text
    std::string match;  // text the command must contain
    Fault_action action = Fault_action::answer;
    std::string bytes;  // the answer body, or the raw bytes to send
};

struct Timed_event {
    unsigned after_ms = 0;
    unsigned every_ms = 0;  // 0: once
    std::string body;       // empty: the unit's numbered alarm
};

// Faults of the LAPD layers (lapd_layer jobs).
struct Lapd_faults {
    unsigned release_after = 0;           // I frames received before the release; 0: never
    char mdl_error = 0;                   // 0: none
    std::vector<std::string> primitives;  // raw bytes, in order
};

// Faults of the data connections the unit opens to its monitors' listeners.
struct Data_faults {
    bool refuse = false;
    unsigned delay_ms = 0;
    std::string from;          // the address they are opened from; empty: our own
    bool wrong_first = false;  // from `from` once, then (once refused) from our own
    uint64_t close_after = 0;  // signal units per data connection; 0: no limit
};

struct Fault_script {
    std::vector<Answer_rule> rules;
    bool failsafe = false;
    Data_faults data;
    unsigned hangup_ms = 0;  // 0: control connections are never dropped
    std::vector<Timed_event> events;
    bool install_done_first = false;
    std::vector<std::pair<std::string, std::string>> image_versions;  // image, version
    Lapd_faults lapd;
};

// One word of the fault lines: how its line reads, what it does, and how it is read.
struct Fault_word {
    std::string_view word;
    std::string_view arguments;  // what follows the word, as help shows it; empty: nothing
    std::string_view help;       // what the fault does, in one sentence
    // Reads the arguments into the script; false with the reason in `error`.
    bool (*parse)(const std::string &arguments, Fault_script &script, std::string &error);
};

// Every fault word, in the order help lists them.
std::span<const Fault_word> fault_words();

// The bytes sent by "close N" without bytes: headers and the start of a body.
extern const char *const cut_off_message;

// The longest line a scenario file may have: room for any scripted answer the suite's
// programs can read (9999 bytes), even written entirely in \xNN escapes.
constexpr size_t max_scenario_line = 65536;

bool fault_parse_line(const std::string &line, Fault_script &script, std::string &error);
bool fault_load_file(const std::string &path, Fault_script &script, std::string &error);

// The rule for the `nth` message of a connection with this body, or null.
const Answer_rule *fault_rule_for(const Fault_script &script, int nth, const std::string &body);

// Turns \r \n \t \\ and \xNN into their bytes; false on a bad escape.
bool unescape_bytes(const std::string &text, std::string &bytes);
