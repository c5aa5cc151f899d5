// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// What a timed, chosen or repeated replay must know of its capture before the unit is
// touched, and when each MSU is due.
//
// With -t or -i the capture is read once before the program connects: it counts the
// packets (so that -i past the end is refused), and with -t it finds the first MSU's
// timestamp, the selection's span and any gap too long to wait (LONGEST_WAIT_NS after
// -x), which it refuses naming the packet. With -t, -i or -L other than 1 the capture
// is read more than once, so it must be a file, not a pipe.
//
// Due times count from the moment the first MSU is sent and are absolute, so that no
// error accumulates from one MSU to the next:
//   -t: (its timestamp - the first MSU's + loop * period) / speed
//   -r: (MSUs sent before it) / rate
// where a loop's period is the selection's span plus its mean gap between MSUs (a
// selection of one MSU, or of MSUs all at one time, repeats at once).

#include "replay_options.h"

#include <cstddef>
#include <cstdint>

struct Replay_plan {
    uint64_t packets = 0;        // packet blocks in the capture (read when -t or -i is given)
    uint64_t msus = 0;           // MSUs in the selection
    int64_t first_ns = 0;        // the timestamp of the selection's first MSU
    int64_t latest_ns = 0;       // the latest timestamp of its MSUs
    uint64_t latest_number = 0;  // the packet that has it
    int64_t period_ns = 0;       // capture time from one loop's first MSU to the next loop's
};

// Notes the next MSU of the selection on the first reading. False, with `refusal`
// filled, when the wait before it (after -x) is longer than LONGEST_WAIT_NS.
bool plan_msu(Replay_plan *plan, const Replay_options &options, int64_t timestamp_ns,
              uint64_t number, char *refusal, size_t size);

// Completes the plan once the capture's `packets` have been read: the loop's period;
// false, with `refusal` filled, when -i reaches past the end of the capture.
bool finish_plan(Replay_plan *plan, const Replay_options &options, uint64_t packets, char *refusal,
                 size_t size);

// Reads the capture as above, when the options need it, and fills the plan. False,
// with `refusal` filled, when the capture or the options are refused. A capture the
// reader cannot read ends the program through die, as a replay does.
bool plan_replay(const char *capture, const Replay_options &options, Replay_plan *plan,
                 char *refusal, size_t size);

// The due time of an MSU in nanoseconds after the first MSU was sent: `sent` MSUs went
// before it in the run, it is in loop `loop` (0 first) and has the timestamp given.
// Negative or 0: due at once. Meaningful with -t or -r only.
int64_t due_after_start(const Replay_options &options, const Replay_plan &plan, uint64_t sent,
                        uint64_t loop, int64_t timestamp_ns);
