// SPDX-License-Identifier: BSD-2-Clause
// The replay's plan and due times: absolute from the first MSU, divided by -x, at a
// fixed -r rate, going on from loop to loop; the gaps and ranges refused.
#include "replay_plan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int64_t MS = 1000000;
constexpr int64_t SECOND = 1000 * MS;

Replay_options timed(double speed = 1)
{
    Replay_options o;
    o.timed = o.any = true;
    o.speed = speed;
    o.speed_given = speed != 1;
    return o;
}

// The plan of MSUs at the given timestamps, numbered 1, 2, ...
Replay_plan plan_of(const Replay_options &o, std::initializer_list<int64_t> times)
{
    Replay_plan plan;
    char refusal[300] = "";
    uint64_t number = 0;
    for (int64_t t : times)
        EXPECT_TRUE(plan_msu(&plan, o, t, ++number, refusal, sizeof refusal)) << refusal;
    EXPECT_TRUE(finish_plan(&plan, o, number, refusal, sizeof refusal)) << refusal;
    return plan;
}

}  // namespace

TEST(ReplayPlan, DueTimesFollowTheCaptureFromItsFirstMsu)
{
    const int64_t base = 1700000000 * SECOND;
    Replay_options o = timed();
    Replay_plan plan = plan_of(o, {base, base + 10 * MS, base + 30 * MS, base + 40 * MS});
    EXPECT_EQ(plan.first_ns, base);
    EXPECT_EQ(plan.period_ns, 40 * MS + 40 * MS / 3);  // the span and its mean gap
    EXPECT_EQ(due_after_start(o, plan, 0, 0, base), 0);
    EXPECT_EQ(due_after_start(o, plan, 2, 0, base + 30 * MS), 30 * MS);
    // The next loop goes on one mean gap after the last MSU.
    EXPECT_EQ(due_after_start(o, plan, 4, 1, base), 40 * MS + 40 * MS / 3);
    EXPECT_EQ(due_after_start(o, plan, 7, 1, base + 40 * MS), 80 * MS + 40 * MS / 3);
    // No drift: the millionth loop is due exactly a million periods on.
    EXPECT_EQ(due_after_start(o, plan, 0, 1000000, base + 10 * MS),
              1000000 * plan.period_ns + 10 * MS);
}

TEST(ReplayPlan, FactorDividesTheGaps)
{
    Replay_options o = timed(2);
    Replay_plan plan = plan_of(o, {0, 10 * MS, 30 * MS});
    EXPECT_EQ(due_after_start(o, plan, 1, 0, 10 * MS), 5 * MS);
    EXPECT_EQ(due_after_start(o, plan, 2, 0, 30 * MS), 15 * MS);
    Replay_options slow = timed(0.5);
    EXPECT_EQ(due_after_start(slow, plan, 2, 0, 30 * MS), 60 * MS);
}

TEST(ReplayPlan, AnEarlierTimestampIsDueAtOnce)
{
    Replay_options o = timed();
    Replay_plan plan = plan_of(o, {50 * MS, 20 * MS, 60 * MS});
    EXPECT_EQ(plan.latest_ns, 60 * MS);
    EXPECT_LT(due_after_start(o, plan, 1, 0, 20 * MS), 0);
}

TEST(ReplayPlan, FixedRateCountsTheMsusSent)
{
    Replay_options o;
    o.rate = 250;
    Replay_plan plan;
    EXPECT_EQ(due_after_start(o, plan, 0, 0, 123), 0);
    EXPECT_EQ(due_after_start(o, plan, 1, 0, 0), 4 * MS);
    EXPECT_EQ(due_after_start(o, plan, 1000, 3, 0), 4 * SECOND);
    o.rate = 3;  // a third of a second, without drift over many MSUs
    EXPECT_EQ(due_after_start(o, plan, 3000000, 0, 0), 1000000 * SECOND);
}

TEST(ReplayPlan, RefusesAWaitOfMoreThanADay)
{
    struct Case {
        double speed;
        int64_t gap;
        bool refused;
    } cases[] = {{1, LONGEST_WAIT_NS, false},
                 {1, LONGEST_WAIT_NS + 1, true},
                 {2, 2 * LONGEST_WAIT_NS, false},
                 {0.5, LONGEST_WAIT_NS / 2 + 1, true},
                 {1e-300, 1, true}};
    for (const Case &c : cases) {
        Replay_options o = timed(c.speed);
        Replay_plan plan;
        char refusal[300] = "";
        EXPECT_TRUE(plan_msu(&plan, o, 5 * SECOND, 4, refusal, sizeof refusal));
        EXPECT_TRUE(plan_msu(&plan, o, 5 * SECOND - MS, 6, refusal, sizeof refusal));
        EXPECT_EQ(!plan_msu(&plan, o, 5 * SECOND + c.gap, 9, refusal, sizeof refusal), c.refused)
            << c.speed << " " << c.gap;
        if (c.refused) {
            EXPECT_NE(std::string(refusal).find("packet 9 comes "), std::string::npos) << refusal;
            EXPECT_NE(std::string(refusal).find(" after packet 4"), std::string::npos) << refusal;
        }
    }
    Replay_options o = timed();
    Replay_plan plan;
    char refusal[300] = "";
    plan_msu(&plan, o, 0, 1, refusal, sizeof refusal);
    EXPECT_FALSE(plan_msu(&plan, o, 3 * LONGEST_WAIT_NS, 2, refusal, sizeof refusal));
    EXPECT_STREQ(refusal, "packet 2 comes 259200 seconds after packet 1: a replay with -t waits "
                          "at most a day (86400 seconds) between two MSUs");
}

TEST(ReplayPlan, RefusesARangePastTheEnd)
{
    struct Case {
        uint64_t first, last, packets;
        const char *refusal;
    } cases[] = {
        {3, 7, 7, ""},
        {3, 0, 3, ""},
        {3, 8, 7, "-i 3-8 reaches past the end of the capture, which holds 7 packets"},
        {8, 0, 7, "-i 8- reaches past the end of the capture, which holds 7 packets"},
        {2, 2, 1, "-i 2-2 reaches past the end of the capture, which holds 1 packet"},
    };
    for (const Case &c : cases) {
        Replay_options o;
        o.range_given = o.any = true;
        o.first = c.first;
        o.last = c.last;
        Replay_plan plan;
        char refusal[300] = "";
        EXPECT_EQ(finish_plan(&plan, o, c.packets, refusal, sizeof refusal), c.refusal[0] == '\0');
        EXPECT_STREQ(refusal, c.refusal);
    }
}
