// The simulated line: who hears what is written to a timeslot, relays, bounds.

#include <gtest/gtest.h>

#include <thread>

#include "line/hub.h"

namespace {

// The way is left empty for the hub to fill in; the writer is 0 unless a test wants to follow it.
Line_item octets(std::vector<uint8_t> bytes, uint64_t writer = 0)
{
    Line_item item;
    item.bytes = std::move(bytes);
    item.writer = writer;
    return item;
}

// Passes 0 as the time to wait, so an empty tap gives an empty list at once.
std::vector<Line_item> take_all(Line_tap &tap)
{
    std::vector<Line_item> out;
    line_take(tap, out, 0);
    return out;
}

}  // namespace

TEST(SimLine, KeyNamesSpanAndTimeslot)
{
    EXPECT_EQ(line_key("pcm1A", 16), "pcm1A:16");
}

TEST(SimLine, ReadersHearWhatIsWrittenAfterTheyListen)
{
    Line_hub hub;
    // Written before anyone listens, so it must not turn up in the tap opened next.
    line_write(hub, "pcm1A:1", octets({1}));
    auto tap = line_listen(hub, "pcm1A:1");
    auto other = line_listen(hub, "pcm1A:2");
    line_write(hub, "pcm1A:1", octets({2, 3}));
    auto got = take_all(*tap);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, (std::vector<uint8_t>{2, 3}));
    EXPECT_EQ(got[0].crossed, (std::vector<std::string>{"pcm1A:1"}));
    EXPECT_TRUE(take_all(*other).empty());
}

TEST(SimLine, WritersAreCounted)
{
    Line_hub hub;
    EXPECT_FALSE(line_has_writer(hub, "pcm1A:1"));
    line_add_writer(hub, "pcm1A:1");
    line_add_writer(hub, "pcm1A:1");
    line_remove_writer(hub, "pcm1A:1");
    EXPECT_TRUE(line_has_writer(hub, "pcm1A:1"));
    line_remove_writer(hub, "pcm1A:1");
    // Must not take the count below zero, or the timeslot would seem to have a writer.
    line_remove_writer(hub, "pcm1A:1");  // one too many is harmless
    EXPECT_FALSE(line_has_writer(hub, "pcm1A:1"));
    EXPECT_TRUE(hub.slots.empty());
}

TEST(SimLine, RelaysBothWaysCarryEachItemAcrossOnce)
{
    Line_hub hub;
    uint64_t there = line_add_relay(hub, "pcm1A:1", "pcm2A:5");
    uint64_t back = line_add_relay(hub, "pcm2A:5", "pcm1A:1");
    EXPECT_TRUE(line_joined(hub, "pcm1A:1"));
    // The relay itself counts as a writer at its far end.
    EXPECT_TRUE(line_has_writer(hub, "pcm2A:5"));
    auto a = line_listen(hub, "pcm1A:1");
    auto b = line_listen(hub, "pcm2A:5");
    line_write(hub, "pcm1A:1", octets({7}, 42));
    auto at_a = take_all(*a), at_b = take_all(*b);
    ASSERT_EQ(at_a.size(), 1u);  // written there, never relayed back
    ASSERT_EQ(at_b.size(), 1u);
    // The writer's number crosses the relay unchanged.
    EXPECT_EQ(at_b[0].writer, 42u);
    EXPECT_EQ(at_b[0].crossed, (std::vector<std::string>{"pcm1A:1", "pcm2A:5"}));

    line_remove_relay(hub, there);
    // Only the direction back is left now, and it carries nothing towards pcm2A:5.
    line_write(hub, "pcm1A:1", octets({8}));
    EXPECT_TRUE(take_all(*b).empty());
    line_remove_relay(hub, back);
    EXPECT_FALSE(line_joined(hub, "pcm1A:1"));
    EXPECT_FALSE(line_has_writer(hub, "pcm2A:5"));
}

TEST(SimLine, ChainOfRelaysReachesTheEnd)
{
    Line_hub hub;
    for (int i = 1; i < 31; i++)
        line_add_relay(hub, line_key("pcm1A", i), line_key("pcm1A", i + 1));
    // With the ring closed, delivery has to stop by itself at a timeslot the item has already
    // crossed.
    line_add_relay(hub, "pcm1A:31", "pcm1A:1");  // a ring
    auto last = line_listen(hub, "pcm1A:31");
    line_write(hub, "pcm1A:1", octets({1}));
    auto got = take_all(*last);
    ASSERT_EQ(got.size(), 1u);
    // 30 relays lead from timeslot 1 to 31, so the way names 31 timeslots, both ends included.
    EXPECT_EQ(got[0].crossed.size(), 31u);
}

TEST(SimLine, ASlowReaderLosesTheOldestItems)
{
    Line_hub hub;
    auto tap = line_listen(hub, "pcm1A:1");
    // A quarter of the limit each: four fit, so writing six pushes out numbers 0 and 1, and number
    // 2 comes first.
    std::vector<uint8_t> big(LINE_TAP_LIMIT / 4);
    for (uint8_t i = 0; i < 6; i++) {
        big[0] = i;
        line_write(hub, "pcm1A:1", octets(big));
    }
    auto got = take_all(*tap);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].bytes[0], 2);
    EXPECT_EQ(tap->dropped, 2u);
}

TEST(SimLine, UnlistenWakesAWaitingReader)
{
    Line_hub hub;
    auto tap = line_listen(hub, "pcm1A:1");
    std::thread closer([&] {
        // Lets the reader below start waiting before the tap is closed under it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        line_unlisten(hub, tap);
    });
    std::vector<Line_item> out;
    // The close should end this wait long before its limit, and false means closed with nothing to
    // take. The limit keeps a missed wake-up from hanging the test.
    EXPECT_FALSE(line_take(*tap, out, 10000));
    closer.join();
    // The tap lives on through the test's pointer, yet gets nothing more, and the write leaves no
    // slot behind.
    line_write(hub, "pcm1A:1", octets({1}));
    EXPECT_TRUE(tap->items.empty());
    EXPECT_TRUE(hub.slots.empty());
}

TEST(SimLine, ItemsWrittenTogetherGoWhereEachWouldGo)
{
    Line_hub hub;
    line_add_relay(hub, "pcm1A:1", "pcm2A:5");
    line_add_relay(hub, "pcm2A:5", "pcm1A:1");
    auto a = line_listen(hub, "pcm1A:1");
    auto b = line_listen(hub, "pcm2A:5");
    std::vector<Line_item> items = {octets({1}), octets({2}), octets({3})};
    // Relays stand both ways, so an item sent back would make more than three at pcm1A:1. Each
    // item must also arrive in order with its own way, not one that grows along the batch.
    line_write_all(hub, "pcm1A:1", items);
    auto at_a = take_all(*a), at_b = take_all(*b);
    ASSERT_EQ(at_a.size(), 3u);
    ASSERT_EQ(at_b.size(), 3u);
    for (uint8_t i = 0; i < 3; i++) {
        EXPECT_EQ(at_a[i].bytes, std::vector<uint8_t>{uint8_t(i + 1)});
        EXPECT_EQ(at_a[i].crossed, (std::vector<std::string>{"pcm1A:1"}));
        EXPECT_EQ(at_b[i].bytes, std::vector<uint8_t>{uint8_t(i + 1)});
        EXPECT_EQ(at_b[i].crossed, (std::vector<std::string>{"pcm1A:1", "pcm2A:5"}));
    }
}
