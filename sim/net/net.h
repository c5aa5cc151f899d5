// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The unit's few socket helpers, one of each: a send that goes on until everything is
// out, the look at whether a peer has closed, and the unit's clock. Control, data and
// line jobs all send through these.

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "net/job_stop.h"

// Sends all `length` bytes. A send cut short or interrupted by a signal goes on. One
// that times out (the socket's SO_SNDTIMEO passed with the peer taking nothing) is tried
// again while `stop` is given and not yet set: a data job waits for a slow client, yet
// notices its end. Without a `stop` the time-out ends the send: a control client that
// stalls is given up. False when not everything went out.
bool send_all(int fd, const void *data, size_t length, const Job_stop *stop);

// As send_all, over several buffers in order with as few system calls as they take
// (the flood's blocks go out in one sendmsg). The parts are used up as they go out.
bool send_all_vectored(int fd, std::span<iovec> parts, const Job_stop *stop);

// False once the peer has closed the connection or it broke. Waits up to `wait_ms` for
// something to arrive; what the peer sends on a connection that only goes one way is
// read and dropped.
bool peer_still_open(int fd, int wait_ms);

// The unit's clock, the time its signal units and line frames carry: milliseconds
// since 1970.
uint64_t unit_clock_ms();
