#pragma once
// Jobs that act on the simulated line (players, connections, detectors, layers). Each
// kind has a runner: a thread of its own runs it from the job's start until the job is
// deleted or its owner's connection ends. A job with a data connection gets it open
// (the unit opened it to the job's ip_addr:ip_port); the others get -1.

#include <atomic>
#include <string>

#include "data.h"
#include "state.h"

struct Line_job_context {
    Data_manager &manager;        // settings, hooks (events, job state) and the line
    const Job &job;
    int fd;                       // the data connection to the client, or -1
    const std::atomic<bool> &stop;  // set when the job ends; a runner then returns soon
};

using Line_job_runner = void (*)(Line_job_context &context);

// The runner of a job type, or null: such a job is only answered (monitors stream
// generated traffic or the line's, other jobs take in what their client sends).
Line_job_runner line_job_runner(const std::string &type);
