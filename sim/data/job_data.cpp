// SPDX-License-Identifier: BSD-2-Clause
// A line job's data connection over a socket (see job_data.h).

#include "data/job_data.h"

#include <sys/socket.h>

#include <cerrno>

#include "net/net.h"

Socket_job_data::Socket_job_data(const Job_stop &stop, std::function<int()> open_fd)
    : stop_(stop), open_fd_(std::move(open_fd))
{
}

Socket_job_data::Socket_job_data(const Job_stop &stop, int fd) : stop_(stop), fd_(fd) {}

bool Socket_job_data::open()
{
    if (fd_ < 0 && open_fd_) {
        fd_ = open_fd_();
        open_fd_ = nullptr;  // once
    }
    return fd_ >= 0;
}

long Socket_job_data::take(uint8_t *to, size_t room)
{
    if (fd_ < 0)
        return -1;
    for (;;) {
        ssize_t n = recv(fd_, to, room, MSG_DONTWAIT);
        if (n > 0)
            return long(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return -1;  // closed, or broken: either way no more data comes
    }
}

bool Socket_job_data::give(std::span<const uint8_t> bytes)
{
    return fd_ >= 0 && send_all(fd_, bytes.data(), bytes.size(), &stop_);
}

bool Socket_job_data::still_open()
{
    return fd_ >= 0 && peer_still_open(fd_, 0);
}

void Socket_job_data::hold_back()
{
    int small = 4096;
    if (fd_ >= 0)
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}
