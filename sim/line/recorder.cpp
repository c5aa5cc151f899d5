// SPDX-License-Identifier: BSD-2-Clause
// The recorder job: sends its client the octets its source timeslot carries, as they
// arrive, until the job ends or the client closes the data connection. It waits on the
// line, the connection and its end at once, so a quiet timeslot costs it nothing.

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "line/runners.h"

namespace {

// Sends all of it; false when the client is gone or the job ended meanwhile.
bool send_octets(Line_job_context &c, const std::vector<uint8_t> &octets)
{
    size_t done = 0;
    while (done < octets.size()) {
        ssize_t n = send(c.fd, octets.data() + done, octets.size() - done, MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && !c.stop)
            continue;  // a full connection: the send time-out lets a stop be noticed
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// False once the client has closed the connection; what it sends is dropped.
bool client_open(int fd)
{
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 0) <= 0)
        return true;
    uint8_t scrap[4096];
    ssize_t n = recv(fd, scrap, sizeof scrap, MSG_DONTWAIT);
    return n > 0 || (n < 0 && (errno == EAGAIN || errno == EINTR));
}

}  // namespace

void run_recorder(Line_job_context &c)
{
    if (c.job.sources.empty())
        return;
    Line_hub &hub = c.manager.line;
    auto tap = line_listen(hub, c.job.sources[0].line);
    if (!line_job_connect(c)) {
        line_unlisten(hub, tap);
        return;
    }
    c.manager.hooks.job_state(c.job.id, "recording");
    std::vector<Line_item> items;
    bool open = true;
    while (open && !c.stop && client_open(c.fd)) {
        items.clear();
        line_take(*tap, items, 0);
        if (items.empty())  // a quiet timeslot: wait for it, the client's close or the end
            line_job_wait(c, c.fd, tap.get(), -1);
        for (const Line_item &item : items)
            if (open && !item.frame)
                open = send_octets(c, item.bytes);
    }
    line_unlisten(hub, tap);
}
