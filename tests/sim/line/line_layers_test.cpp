// SPDX-License-Identifier: BSD-2-Clause
// The simulated line's count of the LAPD layers on each timeslot, and a LAPD layer job
// that waits for its timers: asleep between them, awake when one expires.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "data/job_data.h"
#include "line/hub.h"
#include "line/runners.h"

TEST(SimLineLayers, AreCountedPerTimeslotAndKeepItsSlot)
{
    Line_hub hub;
    line_add_layer(hub, "pcm1A:16");
    line_add_layer(hub, "pcm1A:16");
    line_add_writer(hub, "pcm1A:16");
    EXPECT_EQ(line_layers(hub, "pcm1A:16"), 2u);
    EXPECT_EQ(line_layers(hub, "pcm1A:17"), 0u);
    line_remove_writer(hub, "pcm1A:16");
    line_remove_layer(hub, "pcm1A:16");
    EXPECT_EQ(line_layers(hub, "pcm1A:16"), 1u);  // the slot outlived its last writer
    line_remove_layer(hub, "pcm1A:16");
    line_remove_layer(hub, "pcm1A:16");  // one too many is harmless
    EXPECT_EQ(line_layers(hub, "pcm1A:16"), 0u);
    EXPECT_TRUE(hub.slots.empty());
}

namespace {

// How often a thread of this process has gone to sleep of its own accord.
long voluntary_switches(pid_t tid)
{
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    const std::string field = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(field.size()));
    return -1;
}

}  // namespace

// The user side asks for its link on pcm1A:16, where another layer is counted, so that
// the simulator's own peer keeps quiet and the SABME goes unanswered. It is sent again
// at each T200 (1 s), and between them the job sleeps instead of looking every few ms.
TEST(SimLapdLayer, WakesForT200AndSleepsBetween)
{
    using namespace std::chrono_literals;
    Line_hub hub;
    Line_job_settings settings;
    Job_hooks hooks;
    Job_stop stop;
    Job job;
    job.id = "ldly1";
    job.type = "lapd_layer";
    job.side = "user";
    job.sources = job.sinks = {{"1A", 16, 64, "pcm1A:16"}};
    line_add_layer(hub, "pcm1A:16");
    auto tap = line_listen(hub, "pcm1A:16");
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    const uint8_t establish_request[] = {0x00, 0x06, 0x00, 0x00, 0x21, 0x05, 0x00, 0x00};
    ASSERT_EQ(write(ends[0], establish_request, sizeof establish_request), 8);

    std::atomic<pid_t> tid{0};
    std::thread layer([&] {
        tid = gettid();
        Socket_job_data data(stop, Job_records::lapd_primitives, ends[1]);
        Line_job_context context{hub, settings, hooks, job, &data, stop};
        run_lapd_layer(context);
    });
    std::this_thread::sleep_for(2500ms);
    long sleeps = voluntary_switches(tid);
    stop.set();
    layer.join();
    close(ends[0]);
    close(ends[1]);

    std::vector<Line_item> heard;
    line_take(*tap, heard);
    line_unlisten(hub, tap);
    ASSERT_EQ(heard.size(), 3u);  // at 0, 1 and 2 s
    for (size_t i = 1; i < heard.size(); i++) {
        uint64_t gap = heard[i].unit_ms - heard[i - 1].unit_ms;
        EXPECT_GE(gap, 1000u) << i;
        EXPECT_LE(gap, 1150u) << i;
        EXPECT_EQ(heard[i].bytes, heard[0].bytes);  // the same SABME
    }
    EXPECT_GE(sleeps, 1);
    EXPECT_LT(sleeps, 30);  // a few per T200; looking every 10 ms would be some 250
    line_remove_layer(hub, "pcm1A:16");
}
