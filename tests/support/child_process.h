// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Runs a piece of code in a forked child with its standard output and error
// captured, the way a user would watch a program: when the child prints die's
// "Press ^c (or wait 30 seconds)" line it is interrupted instead of waited out.

#include <functional>
#include <string>

struct Child_outcome {
    std::string out;             // what the child wrote to standard output
    std::string err;             // what it wrote to standard error
    bool exited = false;         // ended through exit (or by returning)
    int exit_status = 0;         // its exit status, when exited
    bool signalled = false;      // ended by a signal
    int signal = 0;              // that signal
    bool paused_in_die = false;  // printed die's pause line and was interrupted there
    bool timed_out = false;      // killed after the time limit
};

// Runs `body` in a child process. If `body` returns, the child exits with status 0.
Child_outcome run_in_child(const std::function<void()> &body, int time_limit_seconds = 20);

// The report of a failed vexa_assert, as the library prints it (up to the line number).
std::string assertion_report(const std::string &check, const std::string &source_file);

// The child stopped on a failed check: SIGABRT after exactly `before` on standard
// error and the report of `check` in `source_file` with its line number.
void expect_assertion_stop(const Child_outcome &child, const std::string &before,
                           const std::string &check, const std::string &source_file);
