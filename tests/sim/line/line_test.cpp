// SPDX-License-Identifier: BSD-2-Clause
// The simulated line: who hears what is written to a timeslot, relays, bounds.

#include <gtest/gtest.h>

#include <poll.h>

#include <thread>

#include "line/hub.h"
#include "unit/state.h"

namespace {

// Leaves `crossed` empty, since the hub fills in the way as it delivers the item. Tests that do
// not look at the writer leave it at 0.
Line_item octets(std::vector<uint8_t> bytes, uint64_t writer = 0)
{
    Line_item item;
    item.bytes = std::move(bytes);
    item.writer = writer;
    return item;
}

// Drops the result of line_take, so a closed tap looks the same here as an empty one. A test that
// must tell them apart calls line_take itself.
std::vector<Line_item> take_all(Line_tap &tap)
{
    std::vector<Line_item> out;
    line_take(tap, out);
    return out;
}

}  // namespace

// The other tests write many keys out as literals, so they depend on exactly this form.
TEST(SimLine, KeyNamesSpanAndTimeslot)
{
    EXPECT_EQ(line_key("pcm1A", 16), "pcm1A:16");
}

TEST(SimLine, ReadersHearWhatIsWrittenAfterTheyListen)
{
    Line_hub hub;
    // Nobody listens yet, so this item is lost and not kept for the tap opened next, which gets
    // only the second write.
    line_write(hub, "pcm1A:1", octets({1}));
    auto tap = line_listen(hub, "pcm1A:1");
    auto other = line_listen(hub, "pcm1A:2");
    line_write(hub, "pcm1A:1", octets({2, 3}));
    auto got = take_all(*tap);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, (std::vector<uint8_t>{2, 3}));
    // The way starts with the timeslot written to, even when no relay is involved.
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
    line_remove_writer(hub, "pcm1A:1");  // one too many is harmless
    // If the extra removal had taken the count below zero, a writer would still seem to be there.
    EXPECT_FALSE(line_has_writer(hub, "pcm1A:1"));
    // A slot goes away with its last user, so the hub does not grow with each timeslot ever used.
    EXPECT_TRUE(hub.slots.empty());
}

TEST(SimLine, RelaysBothWaysCarryEachItemAcrossOnce)
{
    Line_hub hub;
    uint64_t there = line_add_relay(hub, "pcm1A:1", "pcm2A:5");
    uint64_t back = line_add_relay(hub, "pcm2A:5", "pcm1A:1");
    EXPECT_TRUE(line_joined(hub, "pcm1A:1"));
    // A relay counts as a writer on the timeslot it leads to, though no job writes there.
    EXPECT_TRUE(line_has_writer(hub, "pcm2A:5"));
    auto a = line_listen(hub, "pcm1A:1");
    auto b = line_listen(hub, "pcm2A:5");
    line_write(hub, "pcm1A:1", octets({7}, 42));
    auto at_a = take_all(*a), at_b = take_all(*b);
    ASSERT_EQ(at_a.size(), 1u);  // written there, never relayed back
    ASSERT_EQ(at_b.size(), 1u);
    // The relay passes on the writer of the original item and does not put its own in place.
    EXPECT_EQ(at_b[0].writer, 42u);
    EXPECT_EQ(at_b[0].crossed, (std::vector<std::string>{"pcm1A:1", "pcm2A:5"}));

    line_remove_relay(hub, there);
    // Each direction is a relay with its own number. With `there` removed nothing reaches pcm2A:5,
    // although `back` still stands.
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
    // Closes the ring, so the write below returns at all only if delivery stops at timeslots
    // already reached.
    line_add_relay(hub, "pcm1A:31", "pcm1A:1");  // a ring
    auto last = line_listen(hub, "pcm1A:31");
    line_write(hub, "pcm1A:1", octets({1}));
    auto got = take_all(*last);
    ASSERT_EQ(got.size(), 1u);
    // The start plus the 30 relays crossed makes 31 timeslots.
    EXPECT_EQ(got[0].crossed.size(), 31u);
}

TEST(SimLine, ASlowReaderLosesTheOldestItems)
{
    Line_hub hub;
    auto tap = line_listen(hub, "pcm1A:1");
    // Four items of this size just fill the tap. Of the six written, numbers 0 and 1 have to go,
    // so the first one left begins with 2.
    std::vector<uint8_t> big(LINE_TAP_LIMIT / 4);
    for (uint8_t i = 0; i < 6; i++) {
        big[0] = i;
        line_write(hub, "pcm1A:1", octets(big));
    }
    auto got = take_all(*tap);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].bytes[0], 2);
    // Counts items lost, not bytes.
    EXPECT_EQ(tap->dropped, 2u);
}

TEST(SimLine, UnlistenWakesAWaitingReader)
{
    Line_hub hub;
    auto tap = line_listen(hub, "pcm1A:1");
    // Arming comes before the wait and gives the descriptor to poll; the tap is open and empty, so
    // there is something to wait for.
    int wake_fd = line_tap_arm(*tap);
    ASSERT_GE(wake_fd, 0);
    std::thread closer([&] {
        // Gives the reader time to get into poll. If the close comes first the test still holds,
        // since the descriptor is then already readable.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        line_unlisten(hub, tap);
    });
    pollfd wait{wake_fd, POLLIN, 0};
    // The ten seconds only bound a failure: a missed wake-up fails the test instead of hanging it.
    EXPECT_EQ(poll(&wait, 1, 10000), 1);
    line_tap_disarm(*tap);
    std::vector<Line_item> out;
    // False tells the reader that the tap is closed, so it must stop and not arm again.
    EXPECT_FALSE(line_take(*tap, out));
    closer.join();
    // The test's own pointer keeps the tap alive after the unlisten, but the hub must no longer
    // deliver to it.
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
    // A batch must keep its order, and each item must carry its own complete way, just as if
    // written alone.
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

// However many ways of connections lead to a timeslot, an item reaches it once, by the
// shortest way: a timeslot carries 8000 octets a second, never more.
TEST(SimLine, AnItemReachesEachTimeslotOnceByTheShortestWay)
{
    using Relays = std::vector<std::pair<int, int>>;  // timeslots of span 1A
    // Each pair is a one-way relay, from first to second. The write is always at timeslot 1, so
    // each expected way starts with 1 and ends at `listen`. In the long and short chain, 1-2-3-4
    // takes three relays and 1-5-4 two, so the item comes through 5. With three equally short ways
    // in, the one through 2 is expected, whose relays were added first. In the ring, the listener
    // at the start hears the item as written and not again when it comes round.
    struct Case {
        const char *name;
        Relays relays;
        int listen;
        std::vector<int> way;  // the timeslots the item crossed, from 1
    };
    // clang-format off
    const Case cases[] = {
        {"two ways, one through a third timeslot", {{1, 3}, {1, 2}, {2, 3}}, 3, {1, 3}},
        {"the same, the longer way added first", {{1, 2}, {2, 3}, {1, 3}}, 3, {1, 3}},
        {"every pair joined both ways", {{1, 3}, {3, 1}, {1, 2}, {2, 1}, {2, 3}, {3, 2}}, 2, {1, 2}},
        {"a long and a short chain", {{1, 2}, {2, 3}, {3, 4}, {1, 5}, {5, 4}}, 4, {1, 5, 4}},
        {"three ways in", {{1, 2}, {1, 3}, {1, 4}, {2, 5}, {3, 5}, {4, 5}}, 5, {1, 2, 5}},
        {"a ring back to the start", {{1, 2}, {2, 3}, {3, 1}}, 1, {1}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Line_hub hub;
        for (auto [from, to] : c.relays)
            line_add_relay(hub, line_key("pcm1A", from), line_key("pcm1A", to));
        auto tap = line_listen(hub, line_key("pcm1A", c.listen));
        std::vector<std::string> way;
        for (int ts : c.way)
            way.push_back(line_key("pcm1A", ts));

        line_write(hub, "pcm1A:1", octets({1, 2}));
        auto got = take_all(*tap);
        ASSERT_EQ(got.size(), 1u) << "written once";
        EXPECT_EQ(got[0].crossed, way);

        std::vector<Line_item> items = {octets({3}), octets({4})};
        // The batch call must find the same way as the single write. Using the same hub also shows
        // that the first write leaves nothing behind that holds up later ones.
        line_write_all(hub, "pcm1A:1", items);
        got = take_all(*tap);
        ASSERT_EQ(got.size(), 2u) << "written together";
        EXPECT_EQ(got[0].bytes, std::vector<uint8_t>{3});
        EXPECT_EQ(got[1].crossed, way);
    }
}

TEST(SimLine, ASlowReaderOfSmallItemsLosesTheOldestToo)
{
    Line_hub hub;
    auto tap = line_listen(hub, "pcm1A:1");
    // Here the number of items sets the bound, not their bytes: each item is only two octets.
    const size_t written = LINE_TAP_MOST_ITEMS + 1000;
    for (size_t i = 0; i < written; i++)
        line_write(hub, "pcm1A:1", octets({uint8_t(i), uint8_t(i >> 8)}));
    auto got = take_all(*tap);
    ASSERT_EQ(got.size(), LINE_TAP_MOST_ITEMS);
    EXPECT_EQ(tap->dropped, 1000u);
    // The index is spread over two octets, low one first. The 1000 oldest are gone, so the first
    // left is number 1000, that is 232 and 3 (3 * 256 + 232).
    EXPECT_EQ(got[0].bytes, (std::vector<uint8_t>{uint8_t(1000), uint8_t(1000 >> 8)}));
}

TEST(SimLine, HeardWhereATapListensOrARelayLeadsToOne)
{
    Line_hub hub;
    EXPECT_FALSE(line_heard(hub, "pcm1A:1"));
    line_add_writer(hub, "pcm1A:1");
    EXPECT_FALSE(line_heard(hub, "pcm1A:1")) << "a writer is no listener";
    uint64_t relay = line_add_relay(hub, "pcm1A:1", "pcm2A:5");
    // A relay alone is not enough: nobody listens yet at its far end.
    EXPECT_FALSE(line_heard(hub, "pcm1A:1"));
    auto far = line_listen(hub, "pcm2A:5");
    EXPECT_TRUE(line_heard(hub, "pcm1A:1"));
    EXPECT_FALSE(line_heard(hub, "pcm3A:1"));
    line_remove_relay(hub, relay);
    // The far tap is still open, but no relay leads to it from here any more.
    EXPECT_FALSE(line_heard(hub, "pcm1A:1"));
    auto near = line_listen(hub, "pcm1A:1");
    EXPECT_TRUE(line_heard(hub, "pcm1A:1"));
    line_unlisten(hub, near);
    line_unlisten(hub, far);
    line_remove_writer(hub, "pcm1A:1");
}

// A reader waiting in poll is woken by the next item or the close, and only then.
TEST(SimLine, AnArmedTapWakesItsReaderAtTheNextItemOrTheClose)
{
    Line_hub hub;
    auto tap = line_listen(hub, "pcm1A:1");
    auto readable = [](int fd) {
        // A time-out of 0 only looks at the descriptor and never waits.
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    };
    int fd = line_tap_arm(*tap);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(readable(fd));
    line_write(hub, "pcm1A:2", octets({1}));
    EXPECT_FALSE(readable(fd)) << "another timeslot";
    line_write(hub, "pcm1A:1", octets({1}));
    EXPECT_TRUE(readable(fd));
    line_tap_disarm(*tap);
    // Disarming clears the wake-up even though the item has not been taken, so the descriptor says
    // nothing about waiting items once disarmed.
    EXPECT_FALSE(readable(fd));
    // A reader that gets -1 must call line_take and not poll; otherwise it would sleep with an
    // item already there.
    EXPECT_EQ(line_tap_arm(*tap), -1) << "an item waits: nothing to wait for";
    take_all(*tap);
    // The tap keeps one descriptor and gives it out again at each arming.
    ASSERT_EQ(line_tap_arm(*tap), fd);
    line_unlisten(hub, tap);
    EXPECT_TRUE(readable(fd));
    line_tap_disarm(*tap);
    // The tap is empty here, so it is the close alone that makes arming refuse.
    EXPECT_EQ(line_tap_arm(*tap), -1) << "closed";
}
