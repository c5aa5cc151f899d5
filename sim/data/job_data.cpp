// SPDX-License-Identifier: BSD-2-Clause
// A line job's data connection over a socket (see job_data.h).

#include "data/job_data.h"

#include <sys/socket.h>

#include <cerrno>

#include "data/records.h"
#include "net/net.h"

Job_records job_records(const std::string &type)
{
    if (type == "lapd_layer")
        return Job_records::lapd_primitives;
    if (type == "fr_layer")
        return Job_records::fr_frames;
    return Job_records::octets;
}

Socket_job_data::Socket_job_data(const Job_stop &stop, Job_records records,
                                 std::function<int()> open_fd)
    : stop_(stop), records_(records), open_fd_(std::move(open_fd))
{
}

Socket_job_data::Socket_job_data(const Job_stop &stop, Job_records records, int fd)
    : stop_(stop), records_(records), fd_(fd)
{
}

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

Line_record Socket_job_data::decode(std::span<const uint8_t> stream) const
{
    switch (records_) {
    case Job_records::lapd_primitives: return lapd_primitive_decode(stream);
    case Job_records::fr_frames: return fr_frame_decode(stream);
    case Job_records::octets: break;
    }
    Line_record octets;  // whatever came is whole
    octets.size = octets.length = stream.size();
    octets.body = stream;
    return octets;
}

size_t Socket_job_data::record_most() const
{
    switch (records_) {
    case Job_records::lapd_primitives: return lapd_primitive_most;
    case Job_records::fr_frames: return fr_frame_most;
    case Job_records::octets: break;
    }
    return 1;
}

std::vector<uint8_t> Socket_job_data::encode(uint16_t tag, uint8_t opcode,
                                             std::span<const uint8_t> data) const
{
    if (records_ == Job_records::lapd_primitives)
        return lapd_primitive_encode(tag, opcode, data);
    return {data.begin(), data.end()};  // octets go as they are
}
