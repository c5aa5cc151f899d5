// SPDX-License-Identifier: BSD-2-Clause
// The frame-relay layer job on the simulated line: the frames its client sends become
// HDLC frames on its timeslot (FCS added, the unit's time), frames that do not parse
// are counted and logged, and --line-pace holds the client to the timeslot's pace.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "data/job_data.h"
#include "line/runners.h"
#include "net/net.h"
#include "scripted_peer.h"

namespace {

typedef std::vector<uint8_t> Bytes;
using Clock = std::chrono::steady_clock;

Bytes frame(const Bytes &unit, Bytes fixed = {0x00, 0x03, 0x00, 0x00})
{
    size_t length = fixed.size() + unit.size();
    Bytes b = {uint8_t(length >> 8), uint8_t(length)};
    b.insert(b.end(), fixed.begin(), fixed.end());
    b.insert(b.end(), unit.begin(), unit.end());
    return b;
}

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One fr_layer job on pcm1A:17 whose client sends `stream` and closes. Returns what
// the job printed (verbose); the frames it put on the line are in `heard`.
struct Fr_run {
    Line_hub line;
    Line_job_settings settings;
    Job_hooks hooks;
    Job job;
    Job_stop stop;
    std::vector<Line_item> heard;
    bool writer_while_running = false;
    std::chrono::milliseconds took{0};
    std::string listen_at = "pcm1A:17";  // where `heard` listens; empty: nowhere

    Fr_run()
    {
        settings.verbose = true;
        job.id = "frly3";
        job.type = "fr_layer";
        job.sources = job.sinks = {{"1A", 17, 64, "pcm1A:17"}};
    }

    std::string run(const Bytes &stream, int stop_after_ms = -1)
    {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        std::shared_ptr<Line_tap> tap;
        if (!listen_at.empty())
            tap = line_listen(line, listen_at);
        std::thread client([&] {
            EXPECT_EQ(write(ends[0], stream.data(), stream.size()), ssize_t(stream.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            writer_while_running = line_has_writer(line, "pcm1A:17");
            if (stop_after_ms >= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(stop_after_ms));
                stop.set();
            }
            close(ends[0]);
        });
        auto start = Clock::now();
        std::string log = capture_stderr([&] {
            Socket_job_data data(stop, Job_records::fr_frames, ends[1]);
            Line_job_context context{line, settings, hooks, job, &data, stop};
            run_fr_layer(context);
        });
        took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        client.join();
        close(ends[1]);
        if (tap) {
            line_take(*tap, heard);
            line_unlisten(line, tap);
        }
        return log;
    }
};

const std::string PREFIX = "vexasim: fr_layer frly3 on pcm1A:17: ";

}  // namespace

TEST(SimFrLayer, PutsEachSignalUnitOnTheLineWithItsFcs)
{
    const Bytes check = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};  // FCS 0x906E
    const Bytes msu = {0x81, 0x82, 0x09, 0x85, 0x01, 0x02};
    Fr_run run;
    uint64_t before = unit_clock_ms();
    std::string log = run.run(frame(check) + frame(msu));
    uint64_t after = unit_clock_ms();
    ASSERT_EQ(run.heard.size(), 2u);
    EXPECT_EQ(run.heard[0].bytes, check + Bytes({0x6E, 0x90}));
    EXPECT_EQ(run.heard[1].bytes.size(), msu.size() + 2);
    for (const Line_item &item : run.heard) {
        EXPECT_TRUE(item.frame);
        EXPECT_GE(item.unit_ms, before);
        EXPECT_LE(item.unit_ms, after);
    }
    EXPECT_TRUE(run.writer_while_running);
    EXPECT_FALSE(line_has_writer(run.line, "pcm1A:17"));
    EXPECT_EQ(log, PREFIX + "2 frames put on the line, 0 refused\n");
}

// Frames that do not parse are skipped by their length; the good ones around them go on.
TEST(SimFrLayer, CountsAndLogsFramesThatDoNotParse)
{
    const Bytes good = {0x81, 0x82, 0x03, 0x05};
    // clang-format off
    Bytes stream = frame(good) +
                   Bytes{0x00, 0x03, 0x00, 0x03, 0x00} +               // shorter than the fixed bytes
                   frame({}) +                                          // no signal unit
                   frame(Bytes(301, 0x55)) +                            // longer than 304
                   frame({1, 2, 3, 4}, {0x00, 0x00, 0x00, 0x00}) +      // wrong fixed bytes
                   frame(good) +
                   Bytes{0x00, 0x10, 0x00, 0x03};                       // cut off by the close
    // clang-format on
    Fr_run run;
    std::string log = run.run(stream);
    ASSERT_EQ(run.heard.size(), 2u);
    EXPECT_EQ(run.heard[0].bytes, run.heard[1].bytes);
    // clang-format off
    EXPECT_EQ(log, PREFIX + "refused a frame of length 3 (no signal unit)\n" +
                       PREFIX + "refused a frame of length 4 (no signal unit)\n" +
                       PREFIX + "refused a frame of length 305 (longer than 304 bytes)\n" +
                       PREFIX + "refused a frame of length 8 (wrong fixed bytes)\n" +
                       PREFIX + "the stream ended inside a frame\n" +
                       PREFIX + "2 frames put on the line, 5 refused\n");
    // clang-format on
}

// 200 units of 97 bytes take 200 * 100 octets on the line (FCS and flag included):
// a quarter of a second at ten times 8000 octets per second.
TEST(SimFrLayer, LinePaceSpreadsTheFramesOverTheTimeTheLineNeeds)
{
    Bytes stream;
    for (int i = 0; i < 200; i++)
        stream = stream + frame(Bytes(97, uint8_t(i)));
    struct Case {
        bool line_pace;
        int min_ms, max_ms;
    } cases[] = {{false, 0, 200}, {true, 240, 5000}};
    for (const Case &c : cases) {
        Fr_run run;
        run.line.speed = 10;
        run.settings.line_pace = c.line_pace;
        run.run(stream);
        ASSERT_EQ(run.heard.size(), 200u) << c.line_pace;
        EXPECT_GE(run.took.count(), c.min_ms) << c.line_pace;
        EXPECT_LE(run.took.count(), c.max_ms) << c.line_pace;
        if (c.line_pace) {
            EXPECT_GE(run.heard.back().unit_ms - run.heard.front().unit_ms, 200u);
        }
    }
}

TEST(SimFrLayer, EndsSoonWhenTheJobEndsWhileFramesWaitForTheLine)
{
    Bytes stream;
    for (int i = 0; i < 200; i++)
        stream = stream + frame(Bytes(97, uint8_t(i)));
    Fr_run run;
    run.settings.line_pace = true;  // 8000 octets per second: 2.5 s for all
    run.run(stream, 100);
    EXPECT_LT(run.took.count(), 1000);
    EXPECT_LT(run.heard.size(), 200u);
    EXPECT_FALSE(line_has_writer(run.line, "pcm1A:17"));
}

// Frames are built only while something hears the timeslot, but whoever listens where
// the line carries them hears them all, and they are counted either way.
TEST(SimFrLayer, WhoeverListensOnTheLinesWayHearsTheFrames)
{
    const Bytes msu = {0x81, 0x82, 0x09, 0x85, 0x01, 0x02};
    struct Case {
        const char *listen_at;
        bool relay;  // a connection from pcm1A:17 to pcm2A:5
        size_t heard;
    } cases[] = {{"pcm1A:17", false, 2}, {"pcm2A:5", true, 2}, {"", false, 0}, {"", true, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.listen_at) + (c.relay ? ", relayed" : ""));
        Fr_run run;
        run.listen_at = c.listen_at;
        uint64_t relay = c.relay ? line_add_relay(run.line, "pcm1A:17", "pcm2A:5") : 0;
        std::string log = run.run(frame(msu) + frame(msu));
        ASSERT_EQ(run.heard.size(), c.heard);
        for (const Line_item &item : run.heard)
            EXPECT_EQ(item.bytes.size(), msu.size() + 2);
        EXPECT_EQ(log, PREFIX + "2 frames put on the line, 0 refused\n");
        if (c.relay)
            line_remove_relay(run.line, relay);
    }
}
