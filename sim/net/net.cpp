// SPDX-License-Identifier: BSD-2-Clause
// The unit's socket helpers (see net.h).

#include "net/net.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace {

// Whether a failed send is worth another try (see send_all).
bool try_again(const Job_stop *stop)
{
    // A signal broke in before anything was sent, so the retry holds even with the stop set. errno
    // must still be that of the failed call.
    if (errno == EINTR)
        return true;
    bool timed_out = errno == EAGAIN || errno == EWOULDBLOCK;
    return timed_out && stop && !stop->is_set();
}

}  // namespace

bool send_all(int fd, const void *data, size_t length, const Job_stop *stop)
{
    auto bytes = static_cast<const uint8_t *>(data);
    while (length > 0) {
        // MSG_NOSIGNAL turns a write to a closed peer into a plain error (EPIPE) instead of a
        // SIGPIPE.
        ssize_t n = send(fd, bytes, length, MSG_NOSIGNAL);
        if (n < 0 && try_again(stop))
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

bool send_all_vectored(int fd, std::span<iovec> parts, const Job_stop *stop)
{
    size_t first = 0;
    while (first < parts.size()) {
        msghdr message{};
        message.msg_iov = parts.data() + first;
        message.msg_iovlen = parts.size() - first;
        ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n < 0 && try_again(stop))
            continue;
        if (n <= 0)
            return false;
        // sendmsg may stop inside a part. With parts of 10 and 20 bytes and n = 15, the first is
        // used up and the second keeps 15 bytes, its base moved on by 5.
        for (auto left = size_t(n); left > 0;) {
            iovec &part = parts[first];
            size_t taken = std::min(left, part.iov_len);
            part.iov_base = static_cast<uint8_t *>(part.iov_base) + taken;
            part.iov_len -= taken;
            left -= taken;
            if (part.iov_len == 0)
                first++;
        }
        // Empty parts at the end are stepped over, as a sendmsg of nothing returns 0, which counts
        // as a failure above.
        while (first < parts.size() && parts[first].iov_len == 0)
            first++;
    }
    return true;
}

bool peer_still_open(int fd, int wait_ms)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0)
        return true;
    char scrap[65536];
    ssize_t n = recv(fd, scrap, sizeof scrap, MSG_DONTWAIT);
    // Zero from recv is the peer's close. With one read per call, data queued ahead of a close
    // hides it until a later call.
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

uint64_t unit_clock_ms()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}
