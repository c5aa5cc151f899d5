// SPDX-License-Identifier: BSD-2-Clause
// The runners of players and tone detectors on the simulated line, over a socket pair
// for the player's data connection: what reaches the line, when message_ended and
// tone events are sent, and that a job ended early sends nothing.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "data/job_data.h"
#include "unit/events.h"
#include "protocol/dtmf.h"
#include "line/runners.h"

namespace {

using namespace std::chrono_literals;

struct Fixture {
    Line_hub line;
    Line_job_settings settings;
    Job_hooks hooks;
    std::mutex mutex;
    std::vector<std::string> events;  // as "owner body"
    Job_stop stop;
    Job job;

    explicit Fixture(double speed)
    {
        line.speed = speed;
        hooks.send_event = [this](const std::string &owner, const std::string &body) {
            std::lock_guard<std::mutex> lock(mutex);
            events.push_back(owner + " " + body);
        };
        hooks.job_state = [](const std::string &, const std::string &) {};
        job.id = "job1";
        job.owner = "ctl1";
    }

    std::vector<std::string> sent()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

    // Waits at most `limit` for the first event.
    bool event_within(std::chrono::milliseconds limit)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (sent().empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        return !sent().empty();
    }
};

std::vector<uint8_t> octets_heard(Line_tap &tap)
{
    std::vector<Line_item> items;
    line_take(tap, items);
    std::vector<uint8_t> out;
    for (const auto &item : items)
        out.insert(out.end(), item.bytes.begin(), item.bytes.end());
    return out;
}

}  // namespace

TEST(SimLineJobs, APlayerPlaysAtTheLinesPaceThenReportsTheEnd)
{
    Fixture f(4);  // 32000 octets a second
    f.job.sinks.push_back({"1A", 3, 64, "pcm1A:3"});
    auto tap = line_listen(f.line, "pcm1A:3");
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::vector<uint8_t> data(8000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i * 13);
    ASSERT_EQ(write(pair[1], data.data(), data.size()), ssize_t(data.size()));
    close(pair[1]);

    auto start = std::chrono::steady_clock::now();
    std::thread player([&] {
        Socket_job_data data(f.stop, Job_records::octets, pair[0]);
        Line_job_context c{f.line, f.settings, f.hooks, f.job, &data, f.stop};
        run_player(c);
    });
    ASSERT_TRUE(f.event_within(5s));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    player.join();
    close(pair[0]);
    EXPECT_EQ(octets_heard(*tap), data) << "everything, in order, before the end was reported";
    EXPECT_EQ(f.sent(), std::vector<std::string>{"ctl1 " + event_message_ended("job1")});
    EXPECT_GT(seconds, 0.2);  // 8000 octets at 32000 a second: a quarter of a second
    EXPECT_LT(seconds, 1.5);
    EXPECT_FALSE(line_has_writer(f.line, "pcm1A:3"));
    line_unlisten(f.line, tap);
}

TEST(SimLineJobs, APlayerEndedBeforeItsDataReportsNothing)
{
    Fixture f(1);
    f.job.sinks.push_back({"1A", 3, 64, "pcm1A:3"});
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::vector<uint8_t> data(16000, 0xD5);  // two seconds
    ASSERT_EQ(write(pair[1], data.data(), data.size()), ssize_t(data.size()));
    close(pair[1]);
    std::thread player([&] {
        Socket_job_data data(f.stop, Job_records::octets, pair[0]);
        Line_job_context c{f.line, f.settings, f.hooks, f.job, &data, f.stop};
        run_player(c);
    });
    std::this_thread::sleep_for(200ms);
    f.stop.set();
    player.join();
    close(pair[0]);
    EXPECT_TRUE(f.sent().empty());
    EXPECT_FALSE(line_has_writer(f.line, "pcm1A:3"));
}

TEST(SimLineJobs, ADetectorReportsADigitOnceTheLineFallsQuiet)
{
    Fixture f(1);
    f.job.sources.push_back({"2A", 5, 64, "pcm2A:5"});
    std::thread detector([&] {
        Line_job_context c{f.line, f.settings, f.hooks, f.job, nullptr, f.stop};
        run_tone_detector(c);
    });
    std::this_thread::sleep_for(50ms);  // listening by now
    // 60 ms of the digit 8 (852 + 1336 Hz) in A-law, and then nothing more.
    Line_item item;
    for (int i = 0; i < 480; i++) {
        double v =
            7000 * (std::sin(2 * M_PI * 852 * i / 8000) + std::sin(2 * M_PI * 1336 * i / 8000));
        int best = 0;
        for (int a = 1; a < 256; a++)
            if (std::abs(alaw_to_linear(uint8_t(a)) - v) <
                std::abs(alaw_to_linear(uint8_t(best)) - v))
                best = a;
        item.bytes.push_back(uint8_t(best));
    }
    line_write(f.line, "pcm2A:5", item);
    ASSERT_TRUE(f.event_within(2s));
    f.stop.set();
    detector.join();
    std::vector<std::string> events = f.sent();
    ASSERT_EQ(events.size(), 1u);
    bool about_60_ms = false;
    for (unsigned ms = 57; ms <= 63; ms++)
        about_60_ms = about_60_ms || events[0] == "ctl1 " + event_tone("8", ms);
    EXPECT_TRUE(about_60_ms) << events[0];
}
