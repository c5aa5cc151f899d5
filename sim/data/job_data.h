// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// A line job's data connection over a socket: what the jobs on the line take from
// their client and hand to it (line/jobs.h), read and written here. It opens with
// the given opener (the link's, with its scripted faults) and leaves closing to
// whoever opened it.

#include <functional>
#include <string>

#include "line/jobs.h"
#include "net/job_stop.h"

// The records a connection carries: bare octets (players, recorders), LAPD
// primitives, frame-relay transmit frames (data/records.h).
enum class Job_records { octets, lapd_primitives, fr_frames };

// The records of a job type's connection.
Job_records job_records(const std::string &type);

class Socket_job_data : public Line_job_data {
public:
    // `open_fd` gives the connected socket, or -1 when it cannot be had.
    Socket_job_data(const Job_stop &stop, Job_records records, std::function<int()> open_fd);
    // A connection already open (tests, over a socket pair).
    Socket_job_data(const Job_stop &stop, Job_records records, int fd);

    bool open() override;
    long take(uint8_t *to, size_t room) override;
    bool give(std::span<const uint8_t> bytes) override;
    bool still_open() override;
    void hold_back() override;
    int ready_fd() const override { return fd_; }
    Line_record decode(std::span<const uint8_t> stream) const override;
    size_t record_most() const override;
    std::vector<uint8_t> encode(uint16_t tag, uint8_t opcode,
                                std::span<const uint8_t> data) const override;

    int fd() const { return fd_; }

private:
    const Job_stop &stop_;
    Job_records records_;
    std::function<int()> open_fd_;
    int fd_ = -1;
};
