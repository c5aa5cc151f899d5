// SPDX-License-Identifier: BSD-2-Clause
// The end of a job, as an eventfd (see job_stop.h).

#include "net/job_stop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

Job_stop::Job_stop() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Job_stop::~Job_stop()
{
    if (fd_ >= 0)
        close(fd_);
}

void Job_stop::set()
{
    if (flag_.exchange(true, std::memory_order_acq_rel))
        return;
    uint64_t one = 1;
    if (fd_ >= 0 && write(fd_, &one, sizeof one) < 0) {
        // the counter is already above zero: the descriptor is readable anyway
    }
}
