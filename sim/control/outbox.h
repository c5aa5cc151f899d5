// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// What the unit sends on one control connection. Answers and events are queued and
// written by the connection's own writer thread, so that whoever makes a message (the
// connection's session, another client's session, a data job) never waits for this
// client to read. A client that falls so far behind that its queue passes the bound is
// dropped: its connection is shut down, which also ends its session.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

// The most a connection's queue holds. A message always goes into an empty queue, so
// one answer larger than this (a long log text) still goes out whole.
constexpr size_t outbox_limit = 4 * 1024 * 1024;

struct Outbox {
    int fd = -1;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> queue;  // messages not yet begun
    size_t queued_bytes = 0;
    std::atomic<bool> open{true};  // takes new messages
    bool closed = false;           // the socket is closed (under the mutex)
    std::thread writer;
};

// Starts the writer thread on a connected socket; false when no thread can be started.
bool outbox_start(Outbox &box, int fd);

// Queues one or more whole messages; false once the connection is closed or dropped
// (this message may be what dropped it).
bool outbox_put(Outbox &box, std::string bytes);

// Drops the connection from the unit's side (a restart): what is queued is discarded
// and the socket shut down, which ends its session. Nothing happens once the connection
// has been closed (its descriptor may then belong to another).
void outbox_drop(Outbox &box);

// The simulator is stopping: as outbox_drop, and also while the session sends its last
// messages, so that a writer blocked on a client that reads nothing is woken at once.
// Nothing happens once the socket is closed.
void outbox_abort(Outbox &box);

// Takes no more messages, lets the writer send what is queued (or fail trying), and
// waits for it to end.
void outbox_finish(Outbox &box);

// Shuts the socket down and closes it, after outbox_finish.
void outbox_close(Outbox &box);
