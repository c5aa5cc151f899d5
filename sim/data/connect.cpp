// SPDX-License-Identifier: BSD-2-Clause
// Opening and closing data connections, with their scripted faults: refused, delayed,
// opened from a wrong address (first), closed by the unit after a number of units.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "data/link.h"
#include "net/net.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int connect_attempts = 30;  // 100 ms apart

bool sleep_unless_stopped(Data_link &link, unsigned ms)
{
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!link.stop) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0)
            return true;
        job_stop_wait(link.stop, -1, 0, int(left));
    }
    return false;
}

// A TCP connection from `from` (any port) to ip:port; -1 on failure.
int connect_from(const std::string &from, const std::string &ip, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{}, remote{};
    local.sin_family = remote.sin_family = AF_INET;
    remote.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
        inet_pton(AF_INET, ip.c_str(), &remote.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0) {
        close(fd);
        return -1;
    }
    timeval timeout{0, 200000};  // lets a blocked send notice a stop
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return fd;
}

int connect_with_retries(Data_link &link, const std::string &from)
{
    for (int attempt = 0; attempt < connect_attempts && !link.stop; attempt++) {
        int fd = connect_from(from, link.ip, link.port);
        if (fd >= 0)
            return fd;
        sleep_unless_stopped(link, 100);
    }
    return -1;
}

// Waits (at most 3 s) until the client closes a connection it refused.
void wait_for_close(Data_link &link, int fd)
{
    for (int waited = 0; waited < 3000 && !link.stop; waited += 50)
        if (!peer_still_open(fd, 50))
            return;
}

int open_connection(Data_manager &m, Data_link &link)
{
    const Data_faults &f = m.settings.faults;
    const std::string &own = m.settings.bind_address;
    if (f.delay_ms && !sleep_unless_stopped(link, f.delay_ms))
        return -1;
    if (f.from.empty())
        return connect_with_retries(link, own);
    int fd = connect_with_retries(link, f.from);
    data_log(m, "data connection to " + link.key + " from the wrong address " + f.from);
    if (!f.wrong_first || fd < 0)
        return fd;
    wait_for_close(link, fd);
    close(fd);
    return connect_with_retries(link, own);
}

// The unit ends the connection itself: a FIN after the last whole unit, and nothing the
// client sent left unread (which would turn the close into a reset).
void close_from_our_side(int fd)
{
    shutdown(fd, SHUT_WR);
    char scrap[65536];
    while (recv(fd, scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

// Opens a link's data connection; -1 when it is refused or cannot be opened.
int open_link(Data_manager &m, Data_link &link)
{
    int fd = m.settings.faults.refuse ? -1 : open_connection(m, link);
    if (fd >= 0) {
        data_log(m, "data connection to " + link.key);
        if (m.settings.faults.close_after)
            link.units_left = m.settings.faults.close_after;
    } else if (!m.settings.faults.refuse) {
        data_log(m, "could not open the data connection to " + link.key);
    }
    return fd;
}

void close_link(Data_manager &m, Data_link &link, int fd)
{
    if (link.units_left == 0) {
        close_from_our_side(fd);
        data_log(m, "data connection to " + link.key + ": closing after " +
                        std::to_string(m.settings.faults.close_after) + " signal units (scripted)");
    }
    close(fd);
    data_log(m, "data connection to " + link.key + " closed");
}
