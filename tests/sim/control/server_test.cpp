// SPDX-License-Identifier: BSD-2-Clause
// The server owns every thread it starts: stopped while a flood streams to a client
// that reads nothing, a control client stalls on a long answer and an install waits
// for its report, it ends promptly with every thread joined and every socket closed.

#include <gtest/gtest.h>

#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <string>
#include <thread>

#include "control/server.h"
#include "loopback.h"
#include "unit_framing.h"

namespace {

// How many entries a folder of /proc/self holds (threads, descriptors).
int count_entries(const char *folder)
{
    DIR *d = opendir(folder);
    if (!d)
        return -1;
    int n = 0;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            n++;
    closedir(d);
    return n;
}

int threads()
{
    return count_entries("/proc/self/task");
}

int descriptors()
{
    return count_entries("/proc/self/fd") - 1;  // the folder's own, while it is read
}

int connect_to(const std::string &address, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A listening socket on 127.0.0.1 (any port), for the unit's data connection.
int data_listener(int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    socklen_t length = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) != 0)
        return -1;
    *port = ntohs(a.sin_port);
    return fd;
}

// True once the unit has ended the connection (what was sent before is read away).
bool ended_by_unit(int fd, int limit_ms)
{
    char scrap[65536];
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (!wait_readable(fd, 100))
            continue;
        ssize_t n = recv(fd, scrap, sizeof scrap, 0);
        if (n <= 0)
            return true;
    }
    return false;
}

}  // namespace

TEST(SimServer, StopJoinsEveryThreadAndClosesEverySocket)
{
    std::thread([] {}).join();  // whatever a first thread sets up is set up now
    int threads_before = threads();
    int descriptors_before = descriptors();
    int port = 0;
    int listener = data_listener(&port);
    ASSERT_GE(listener, 0);
    double took_s = 0;
    int data = -1, flooded = -1, stalled = -1, installing = -1;
    {
        Server server;
        Sim_options options;
        options.flood = 1000000000000;  // streams as fast as its client takes
        options.log_bytes = 8000000;    // an answer no socket buffer holds
        options.install_ms = 600000;    // the install's report is far off
        std::string error;
        bool started = false;
        for (int attempt = 0; attempt < 20 && !started; attempt++) {
            options.address = fresh_loopback_address();
            started = server_start(server, options, error);
        }
        ASSERT_TRUE(started) << error;
        std::thread accepting([&] { server_run(server); });

        flooded = connect_to(options.address, control_port);
        ASSERT_GE(flooded, 0);
        send_all(flooded,
                 framed("<new><mtp2_monitor ip_addr='127.0.0.1' ip_port='" + std::to_string(port) +
                        "'><pcm_source span='1A' timeslot='16'/></mtp2_monitor></new>"));
        ASSERT_TRUE(wait_readable(listener, UNIT_IO_LIMIT_MS));
        data = accept(listener, nullptr, nullptr);  // and never read
        ASSERT_GE(data, 0);

        stalled = connect_to(options.address, control_port);
        ASSERT_GE(stalled, 0);
        send_all(stalled, framed("<query><resource name='system_log'/></query>"));

        installing = connect_to(options.address, control_port);
        ASSERT_GE(installing, 0);
        send_all(
            installing,
            framed("<set name='failsafe_image'><attribute name='locked' value='false'/></set>") +
                framed("<install name='failsafe_image'/>") +
                framed("vexa2_failsafe_10a.vexa\nimage", "binary/filesystem"));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // all of them under way
        EXPECT_GT(threads(), threads_before + 5);

        auto start = std::chrono::steady_clock::now();
        server_request_stop(server);
        accepting.join();
        server_stop(server);
        took_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(threads(), threads_before) << "every thread is joined";
    }
    // a client that reads nothing holds nothing up: no send waits out its time-out
    EXPECT_LT(took_s, 3.0);
    for (int fd : {flooded, stalled, installing, data})
        EXPECT_TRUE(ended_by_unit(fd, 5000)) << "the unit closed its end";
    for (int fd : {flooded, stalled, installing, data, listener})
        close(fd);
    EXPECT_EQ(threads(), threads_before);
    EXPECT_EQ(descriptors(), descriptors_before) << "every socket closed";
}
