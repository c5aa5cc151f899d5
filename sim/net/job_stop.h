// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The end of a job: a flag, and a descriptor that turns readable once it is set, so that
// a thread waits for its socket, its timeslot and its end in one poll and costs nothing
// while none of them moves.

#include <atomic>

class Job_stop {
public:
    Job_stop();
    ~Job_stop();
    Job_stop(const Job_stop &) = delete;
    Job_stop &operator=(const Job_stop &) = delete;

    void set();  // once or more; wakes every waiter
    bool is_set() const { return flag_.load(std::memory_order_acquire); }
    explicit operator bool() const { return is_set(); }
    int fd() const { return fd_; }  // readable once set; -1 when none could be had

private:
    std::atomic<bool> flag_{false};
    int fd_ = -1;
};

// Waits in one poll until `fd` (if not -1) reports one of `events` (or closes), `wake_fd`
// (if not -1) turns readable, the stop is set, or timeout_ms passes (-1: however long that
// takes). Without a descriptor for the stop, or with wake_fd -2 (the waker has none), it
// looks again after 20 ms at most. Returns what `fd` reported (0 if nothing); callers look
// again at what they wait for.
short job_stop_wait(const Job_stop &stop, int fd, short events, int timeout_ms, int wake_fd = -1);
