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
