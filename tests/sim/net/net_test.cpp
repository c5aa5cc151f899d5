// SPDX-License-Identifier: BSD-2-Clause
// The unit's socket helpers over socket pairs: a whole send however the socket cuts it,
// the retry rule when the peer takes nothing (given up without a stop, waited out until
// the stop with one), the vectored send, and the probe of a peer that may have closed.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "net/net.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Pair {
    int ends[2] = {-1, -1};
    Pair()
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        timeval timeout{0, 50000};  // a stalled send times out after 50 ms
        setsockopt(ends[0], SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    }
    ~Pair()
    {
        for (int fd : ends)
            if (fd >= 0)
                close(fd);
    }
    int ours() const { return ends[0]; }
    int theirs() const { return ends[1]; }
    void close_theirs()
    {
        close(ends[1]);
        ends[1] = -1;
    }
};

std::vector<uint8_t> pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    for (size_t k = 0; k < size; k++)
        bytes[k] = uint8_t(k * 131 + k / 251);
    return bytes;
}

// Reads `size` bytes (or until the sender closes), starting after `delay`.
std::vector<uint8_t> read_all(int fd, size_t size, std::chrono::milliseconds delay)
{
    std::this_thread::sleep_for(delay);
    std::vector<uint8_t> got(size);
    size_t have = 0;
    while (have < size) {
        ssize_t n = read(fd, got.data() + have, size - have);
        if (n <= 0)
            break;
        have += size_t(n);
    }
    got.resize(have);
    return got;
}

}  // namespace

// Far more than a socket buffer holds, so that the socket takes it in pieces.
TEST(SimNet, SendAllDeliversEverythingInOrder)
{
    const std::vector<uint8_t> bytes = pattern(4 << 20);
    Pair pair;
    std::vector<uint8_t> got;
    std::thread reader([&] { got = read_all(pair.theirs(), bytes.size(), 0ms); });
    Job_stop stop;
    EXPECT_TRUE(send_all(pair.ours(), bytes.data(), bytes.size(), &stop));
    reader.join();
    EXPECT_EQ(got, bytes);
}

// A peer that takes nothing for a while: what the send does, per retry rule.
TEST(SimNet, SendTimeOutFollowsTheStop)
{
    struct Case {
        const char *name;
        bool with_stop;
        std::chrono::milliseconds stop_after;  // < 0: never set
        std::chrono::milliseconds read_after;  // when the peer starts reading
        bool sent;
        std::chrono::milliseconds least, most;  // how long the send may take
    };
    const Case cases[] = {
        {"no stop: the time-out gives up", false, -1ms, 1500ms, false, 0ms, 1000ms},
        {"a stop: waits until it is set", true, 300ms, 1500ms, false, 250ms, 1000ms},
        {"a stop: waits for a slow reader", true, -1ms, 300ms, true, 250ms, 5000ms},
        {"a stop already set: gives up", true, 0ms, 1500ms, false, 0ms, 1000ms},
    };
    const std::vector<uint8_t> bytes = pattern(8 << 20);
    for (const Case &c : cases) {
        Pair pair;
        Job_stop stop;
        if (c.stop_after == 0ms)
            stop.set();
        std::vector<uint8_t> got;
        std::thread reader([&] { got = read_all(pair.theirs(), bytes.size(), c.read_after); });
        std::thread stopper;
        if (c.stop_after > 0ms)
            stopper = std::thread([&] {
                std::this_thread::sleep_for(c.stop_after);
                stop.set();
            });
        auto start = Clock::now();
        bool sent =
            send_all(pair.ours(), bytes.data(), bytes.size(), c.with_stop ? &stop : nullptr);
        auto took = Clock::now() - start;
        shutdown(pair.ours(), SHUT_WR);  // the reader takes what is left, then ends
        if (stopper.joinable())
            stopper.join();
        reader.join();
        EXPECT_EQ(sent, c.sent) << c.name;
        EXPECT_GE(took, c.least) << c.name;
        EXPECT_LE(took, c.most) << c.name;
        if (c.sent) {
            EXPECT_EQ(got, bytes) << c.name;
        }
    }
}

TEST(SimNet, VectoredSendJoinsThePartsInOrder)
{
    const std::vector<uint8_t> all = pattern(3 << 20);
    struct Case {
        std::vector<size_t> cuts;  // where the parts end
    };
    const Case cases[] = {{{all.size()}}, {{10, 20, all.size()}}, {{1 << 20, 2 << 20, all.size()}}};
    for (const Case &c : cases) {
        std::vector<uint8_t> copy = all;
        std::vector<iovec> parts;
        size_t from = 0;
        for (size_t to : c.cuts) {
            parts.push_back({copy.data() + from, to - from});
            from = to;
        }
        Pair pair;
        std::vector<uint8_t> got;
        std::thread reader([&] { got = read_all(pair.theirs(), all.size(), 0ms); });
        Job_stop stop;
        EXPECT_TRUE(send_all_vectored(pair.ours(), parts, &stop)) << parts.size() << " parts";
        reader.join();
        EXPECT_EQ(got, all) << parts.size() << " parts";
        for (const iovec &part : parts)
            EXPECT_EQ(part.iov_len, 0u) << parts.size() << " parts";
    }
}

// What the probe says of a peer that keeps quiet, sends, closes, or sends and then
// closes: what it sent is read and dropped, and does not hide the close for long.
TEST(SimNet, PeerStillOpenUntilItCloses)
{
    struct Case {
        const char *sends;  // what the peer writes first, or null
        bool closes;
        bool open;  // what the probe says by its third look
    };
    const Case cases[] = {
        {nullptr, false, true},
        {"scrap", false, true},
        {nullptr, true, false},
        {"last words", true, false},
    };
    for (const Case &c : cases) {
        Pair pair;
        std::string name =
            std::string(c.sends ? c.sends : "nothing") + (c.closes ? ", closed" : "");
        if (c.sends) {
            ASSERT_EQ(write(pair.theirs(), c.sends, strlen(c.sends)), ssize_t(strlen(c.sends)));
        }
        if (c.closes)
            pair.close_theirs();
        bool open = true;
        for (int look = 0; look < 3 && open; look++)
            open = peer_still_open(pair.ours(), 20);
        EXPECT_EQ(open, c.open) << name;
        char left = 0;
        EXPECT_LE(recv(pair.ours(), &left, 1, MSG_DONTWAIT), 0) << name << ": left unread";
    }
}

// The bounds come from the system clock, the unit's own, truncated to milliseconds as
// the unit's clock is, so they hold exactly. (time() reads the kernel's coarse clock,
// which may still show the last second a few milliseconds after the system clock has
// passed it.)
TEST(SimNet, UnitClockIsTheTimeOfDayInMilliseconds)
{
    auto time_of_day_ms = [] {
        using namespace std::chrono;
        return uint64_t(floor<milliseconds>(system_clock::now()).time_since_epoch().count());
    };
    uint64_t before = time_of_day_ms();
    uint64_t now = unit_clock_ms();
    uint64_t after = time_of_day_ms();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}
