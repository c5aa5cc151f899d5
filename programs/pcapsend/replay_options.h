// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The replay's command line: -v and -f, and the options that time the replay and
// choose what it sends (-t, -x, -r, -L, -i). As for -v and -f, only the character
// after the '-' counts, and an option's value is the next argument ("-x 2").

#include <cstddef>
#include <cstdint>

// The longest wait between two MSUs that a replay accepts: a longer gap in the
// capture (or a rate below one MSU a day) is refused before anything is sent.
constexpr int64_t LONGEST_WAIT_NS = 86400LL * 1000000000;

struct Replay_options {
    bool timed = false;  // -t: the capture's own timing
    double speed = 1;    // -x: its gaps divided by this
    bool speed_given = false;
    double rate = 0;     // -r: MSUs a second, 0 when not given
    uint64_t loops = 1;  // -L: the selection sent this many times, 0 until interrupted
    uint64_t first = 1;  // -i: the packets numbered first to last (0: to the end)
    uint64_t last = 0;
    bool range_given = false;
    bool any = false;  // one of these options was given: the run ends with a summary
};

struct Replay_command_line {
    int verbose = 0;
    int no_fcs = 0;
    int first_operand = 0;  // argv index of the unit's address
    Replay_options options;
    char refusal[200] = "";  // why the command line was refused
};

enum Replay_parse_result {
    REPLAY_PARSED,   // four operands and every value good
    REPLAY_USAGE,    // an unknown option, a missing value or the wrong number of operands
    REPLAY_REFUSED,  // a bad value or combination: `refusal` says which
};

Replay_parse_result parse_replay_command_line(int argc, char **argv, Replay_command_line *line);
