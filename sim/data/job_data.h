// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// A line job's data connection over a socket: what the jobs on the line take from
// their client and hand to it (line/jobs.h), read and written here. It opens with
// the given opener (the link's, with its scripted faults) and leaves closing to
// whoever opened it.

#include <functional>

#include "line/jobs.h"
#include "net/job_stop.h"

class Socket_job_data : public Line_job_data {
public:
    // `open_fd` gives the connected socket, or -1 when it cannot be had.
    Socket_job_data(const Job_stop &stop, std::function<int()> open_fd);
    // A connection already open (tests, over a socket pair).
    Socket_job_data(const Job_stop &stop, int fd);

    bool open() override;
    long take(uint8_t *to, size_t room) override;
    bool give(std::span<const uint8_t> bytes) override;
    bool still_open() override;
    void hold_back() override;
    int ready_fd() const override { return fd_; }

    int fd() const { return fd_; }

private:
    const Job_stop &stop_;
    std::function<int()> open_fd_;
    int fd_ = -1;
};
