// SPDX-License-Identifier: BSD-2-Clause
// The unit's data connections to a client listening on a loopback address: their
// scripted faults (refused, delayed, closed after a number of signal units) and the
// end of a link reported to the unit (its units sent, the monitor out of service).

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "data/manager.h"
#include "loopback.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Unit {
    Data_manager m;
    std::mutex mutex;
    std::vector<std::string> states;  // "job state"
    std::vector<std::pair<std::string, uint64_t>> units;
    std::string address;
    int listener = -1;
    Job job;

    explicit Unit(const Data_faults &faults)
    {
        listener = bind_unit_port(&address);
        EXPECT_GE(listener, 0);
        EXPECT_EQ(listen(listener, 4), 0);
        m.settings.bind_address = fresh_loopback_address();
        m.settings.flood = 1000;
        m.settings.faults = faults;
        m.hooks.send_event = [](const std::string &, const std::string &) {};
        m.hooks.job_state = [this](const std::string &id, const std::string &state) {
            std::lock_guard<std::mutex> lock(mutex);
            states.push_back(id + " " + state);
        };
        m.hooks.units_sent = [this](const std::string &id, uint64_t n) {
            std::lock_guard<std::mutex> lock(mutex);
            units.emplace_back(id, n);
        };
        job.id = "m2mo1";
        job.owner = "ctl1";
        job.type = "mtp2_monitor";
        job.stream = Job_stream::monitor;
        job.ip_addr = address;
        job.ip_port = 2089;
        job.sources = {{"1A", 16, 64, "pcm1A:16"}};
    }
    ~Unit()
    {
        data_stop_all(m);
        close(listener);
    }

    // The unit's connection, if it comes within `limit`; -1 otherwise.
    int accept_within(std::chrono::milliseconds limit)
    {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, int(limit.count())) != 1)
            return -1;
        return accept(listener, nullptr, nullptr);
    }

    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return states;
    }
};

// Everything the unit sends until it closes the connection, which it must do with a
// FIN (not a reset) within 5 s.
std::vector<uint8_t> read_to_the_end(int fd)
{
    timeval limit{5, 0};  // a unit that never closes fails the test instead of holding it
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::vector<uint8_t> got;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        got.insert(got.end(), chunk, chunk + n);
    EXPECT_EQ(n, 0) << "closed with a FIN, not a reset";
    return got;
}

}  // namespace

TEST(SimDataConnections, TheUnitClosesAfterTheScriptedUnitsAndReportsTheEnd)
{
    Data_faults faults;
    faults.close_after = 5;
    Unit u(faults);
    data_start_job(u.m, u.job);
    int fd = u.accept_within(std::chrono::seconds(5));
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> got = read_to_the_end(fd);
    EXPECT_FALSE(got.empty());
    close(fd);
    auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
        data_join_finished(u.m);
        std::lock_guard<std::mutex> lock(u.mutex);
        if (!u.units.empty())
            break;
    }
    std::lock_guard<std::mutex> lock(u.mutex);
    ASSERT_EQ(u.units.size(), 1u);
    EXPECT_EQ(u.units[0], std::make_pair(std::string("m2mo1"), uint64_t(5)));
    EXPECT_EQ(u.states, (std::vector<std::string>{"m2mo1 in_service", "m2mo1 out_of_service"}));
}

TEST(SimDataConnections, ARefusedConnectionIsNeverOpened)
{
    Data_faults faults;
    faults.refuse = true;
    Unit u(faults);
    data_start_job(u.m, u.job);
    int fd = u.accept_within(std::chrono::milliseconds(600));
    EXPECT_EQ(fd, -1);
    if (fd >= 0)
        close(fd);
    for (const std::string &s : u.seen())
        EXPECT_NE(s, "m2mo1 in_service");
}

TEST(SimDataConnections, ADelayedConnectionComesNoSooner)
{
    Data_faults faults;
    faults.delay_ms = 400;
    Unit u(faults);
    auto start = Clock::now();
    data_start_job(u.m, u.job);
    int fd = u.accept_within(std::chrono::seconds(5));
    auto took = Clock::now() - start;
    ASSERT_GE(fd, 0);
    EXPECT_GE(took, std::chrono::milliseconds(400));
    EXPECT_LT(took, std::chrono::seconds(3));
    close(fd);
}

TEST(SimDataConnections, MonitorsOnOneConnectionInterleaveWholeRecordsWithTheirTags)
{
    Data_faults faults;
    faults.delay_ms = 100;  // both jobs are on the link when it opens
    faults.close_after = 40;
    Unit u(faults);
    u.m.settings.flood = 0;
    u.m.settings.rate = 2000;  // units a second per job, each job in turn
    u.job.tag = 7;
    Job second = u.job;
    second.id = "m2mo2";
    second.tag = 0x1209;
    second.sources = {{"1A", 17, 64, "pcm1A:17"}};
    data_start_job(u.m, u.job);
    data_start_job(u.m, second);
    int fd = u.accept_within(std::chrono::seconds(5));
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> got = read_to_the_end(fd);
    close(fd);
    size_t records = 0, at = 0;
    std::map<unsigned, size_t> by_tag;
    while (at + 2 <= got.size()) {
        size_t length = size_t(got[at]) << 8 | got[at + 1];
        ASSERT_GE(length, 10u) << "record " << records;  // tag, spare, receive time
        ASSERT_LE(at + 2 + length, got.size()) << "record " << records << " cut short";
        by_tag[unsigned(got[at + 2]) << 8 | got[at + 3]]++;
        at += 2 + length;
        records++;
    }
    EXPECT_EQ(at, got.size());
    EXPECT_EQ(records, 40u);
    EXPECT_EQ(by_tag.size(), 2u);
    EXPECT_GT(by_tag[7], 0u);
    EXPECT_GT(by_tag[0x1209], 0u);
}
