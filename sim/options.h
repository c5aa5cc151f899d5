// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// vexasim's command line.

#include <cstdint>
#include <string>

#include "faults.h"

struct Sim_options {
    std::string address;  // where to listen (port 2089)
    std::string architecture = "vexa2.1";
    double rate = 0;     // signal units per second per monitor job; 0: line pace
    uint64_t flood = 0;  // units per monitor job as fast as possible; 0: no flood
    uint32_t seed = 1;
    double line_speed = 1;  // the simulated line moves 8000 * line_speed octets per second
    size_t log_bytes = 0;   // pad the system log to this size
    unsigned alarm_every_ms = 0;
    unsigned restart_ms = 3000;  // a restarting unit refuses connections this long
    unsigned install_ms = 1500;  // writing an image takes this long
    size_t commands_bound = 0;   // a smaller bound on commands under way (tests); 0: none
    bool verbose = false;
    bool line_pace = false;  // frame-relay layers take frames at 64 kbit/s per timeslot
    bool help = false;
    bool version = false;  // print the suite's version and end
    bool daemon = false;   // run in the background, returning once it listens
    std::string log_file;  // where its messages go once it listens (appended); empty: stderr
    Fault_script faults;
};

// The help text; its list of fault words comes from their table.
extern const std::string sim_usage;

// Reads the command line; false with a message on a wrong one.
bool parse_sim_options(int argc, char **argv, Sim_options &options, std::string &error);
