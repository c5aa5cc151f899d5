// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Scripted faults for tests: answers replaced by given texts or raw bytes, connections
// closed in the middle of a message, failsafe announcements, data connections refused,
// delayed, opened from a wrong address or cut after a number of signal units, control
// connections dropped while their jobs go on, and events on a schedule.
//
// One fault per line (of a scenario file, or of a --fault option):
//   answer N BODY              answer the Nth message of each connection with BODY (XML)
//   answer-match TEXT => BODY  answer every command containing TEXT with BODY
//   raw N BYTES                send BYTES (escapes \r \n \t \\ \xNN) instead of the answer
//   raw-match TEXT => BYTES
//   close N [BYTES]            send BYTES (default: a cut-off message), then close
//   close-match TEXT => [BYTES]
//   failsafe                   start in the failsafe image (announced on every new
//                              connection while it runs)
//   data-refuse                never open data connections
//   data-delay MS              open data connections MS milliseconds late
//   data-from ADDRESS          open data connections from ADDRESS instead of our own
//   data-wrong-first ADDRESS   first from ADDRESS, then (once refused) from our own
//   data-close-after N         close each monitor data connection after N whole signal
//                              units (counted over all jobs sharing it); the jobs stay
//   hangup MS                  close each control connection MS milliseconds after it
//                              opened, without a bye, leaving its jobs and their data
//                              connections running
//   event MS BODY              send event BODY on each connection MS after it opened
//   event-every MS BODY        ... and every MS milliseconds
//   install-done-first         report a written image before answering its install ok
//   version IMAGE [TEXT]       the version system_image or failsafe_image reports at
//                              power-on (none: an empty image)
//   lapd-release-after N       each lapd_layer releases its data link once, after it has
//                              received N I frames; its client hears DL-RELEASE indication
//   lapd-mdl-error LETTER      each lapd_layer reports MDL-ERROR indication LETTER (A to O)
//                              to its client once its data link is first up
//   lapd-primitive BYTES       each lapd_layer sends BYTES (escapes as in raw) to its client
//                              once its data link is first up, after any MDL error
// A faulted command is not carried out. Lines starting with '#' are comments.

#include <string>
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
    unsigned hangup_ms = 0;         // 0: control connections are never dropped
    std::vector<Timed_event> events;
    bool install_done_first = false;
    std::vector<std::pair<std::string, std::string>> image_versions;  // image, version
    Lapd_faults lapd;
};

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
