// SPDX-License-Identifier: BSD-2-Clause
// The end of a job, as an eventfd (see job_stop.h).

#include "net/job_stop.h"

#include <poll.h>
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

short job_stop_wait(const Job_stop &stop, int fd, short events, int timeout_ms, int wake_fd)
{
    constexpr int fallback_ms = 20;
    if (stop)
        return 0;
    pollfd waits[3];
    nfds_t n = 0;
    if (fd >= 0)
        waits[n++] = {fd, events, 0};
    if (stop.fd() >= 0)
        waits[n++] = {stop.fd(), POLLIN, 0};
    if (wake_fd >= 0)
        waits[n++] = {wake_fd, POLLIN, 0};
    bool blind = stop.fd() < 0 || wake_fd == -2;
    if (blind && (timeout_ms < 0 || timeout_ms > fallback_ms))
        timeout_ms = fallback_ms;
    if (poll(waits, n, timeout_ms) <= 0 || fd < 0)
        return 0;
    return waits[0].revents;
}
