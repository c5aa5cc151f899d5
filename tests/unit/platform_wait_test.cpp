// SPDX-License-Identifier: BSD-2-Clause
// The platform layer's precise wait: it ends at its absolute deadline, never before, and
// at once for a deadline that has passed, or early for a caught termination request.
#include "child_process.h"
#include "platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <thread>

TEST(PlatformWait, SleepsUntilTheDeadline)
{
    int64_t start = platform_monotonic_ns();
    int64_t deadline = start + 30 * 1000000;
    EXPECT_EQ(platform_sleep_until(deadline), 0);
    int64_t woke = platform_monotonic_ns();
    EXPECT_GE(woke, deadline);
    EXPECT_LT(woke - deadline, 500 * 1000000) << "a loose bound: the machine may be loaded";
}

TEST(PlatformWait, APassedDeadlineReturnsAtOnce)
{
    int64_t start = platform_monotonic_ns();
    EXPECT_EQ(platform_sleep_until(start - 1000000000), 0);
    EXPECT_LT(platform_monotonic_ns() - start, 100 * 1000000);
}

TEST(PlatformWait, TheClockNeverGoesBack)
{
    int64_t last = platform_monotonic_ns();
    for (int i = 0; i < 100000; i++) {
        int64_t now = platform_monotonic_ns();
        ASSERT_GE(now, last);
        last = now;
    }
}

// A caught Ctrl-C ends a long wait at once (-L 0 with a long gap ends on it).
TEST(PlatformWait, ACaughtTerminationRequestEndsTheWait)
{
    Child_outcome child = run_in_child(
        [] {
            if (platform_catch_termination() != 0)
                abort();
            pthread_t waiting = pthread_self();
            std::thread interrupter([waiting] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                pthread_kill(waiting, SIGINT);
            });
            int64_t start = platform_monotonic_ns();
            int result = platform_sleep_until(start + 60LL * 1000000000);
            interrupter.join();
            bool early = platform_monotonic_ns() - start < 30LL * 1000000000;
            printf("%d %d %d\n", result, early ? 1 : 0, platform_termination_requested());
        },
        40);
    EXPECT_EQ(child.out, "1 1 1\n") << child.err;
}
