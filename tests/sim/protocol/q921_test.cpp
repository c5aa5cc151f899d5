// SPDX-License-Identifier: BSD-2-Clause
// The LAPD data link: frames as they go on the line, establishment and release, data
// both ways, recovery from lost frames, a lost peer and the management errors.

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "protocol/q921.h"

namespace {

using Bytes = std::vector<uint8_t>;
using P = Q921_primitive;

// A user side and a network side joined by a wire that the test can cut.
struct Pair {
    Q921_link user, network;
    uint64_t now = 5000;
    std::vector<Q921_event> user_events, network_events;
    std::vector<Bytes> to_user, to_network;              // frames in flight
    std::vector<Bytes> sent_by_user;                     // every frame the user side sent
    std::vector<std::string> user_trace, network_trace;  // the changes of state
    bool cut = false;                                    // frames in flight are lost

    Pair()
    {
        Q921_settings s;
        q921_init(user, s);
        s.network = true;
        q921_init(network, s);
    }

    void collect(Q921_output &out, bool from_user)
    {
        auto &events = from_user ? user_events : network_events;
        events.insert(events.end(), out.events.begin(), out.events.end());
        for (const Q921_transition &t : out.transitions)
            (from_user ? user_trace : network_trace)
                .push_back(std::string(q921_state_name(t.from)) + " -> " + q921_state_name(t.to) +
                           " (" + t.cause + ")");
        for (auto &f : out.frames) {
            if (from_user)
                sent_by_user.push_back(f);
            if (!cut)
                (from_user ? to_network : to_user).push_back(f);
        }
    }

    void deliver(bool to_the_user, const Bytes &frame)
    {
        Q921_output out;
        q921_frame_received(to_the_user ? user : network, now, frame, out);
        collect(out, to_the_user);
    }

    void exchange()
    {
        while (!to_user.empty() || !to_network.empty()) {
            bool to_the_user = !to_user.empty();
            auto &queue = to_the_user ? to_user : to_network;
            Bytes frame = queue.front();
            queue.erase(queue.begin());
            deliver(to_the_user, frame);
        }
    }

    void establish_request(Q921_link &side)
    {
        Q921_output out;
        q921_establish_request(side, now, out);
        collect(out, &side == &user);
    }

    void send(Q921_link &side, const std::string &text)
    {
        Q921_output out;
        q921_data_request(side, now, Bytes(text.begin(), text.end()), out);
        collect(out, &side == &user);
    }

    void establish()
    {
        establish_request(user);
        exchange();
        user_events.clear();
        network_events.clear();
        sent_by_user.clear();
        user_trace.clear();
        network_trace.clear();
    }

    // Advances the clock in steps of 100 ms, running both sides' timers and the wire.
    void pass(uint64_t ms)
    {
        for (uint64_t t = 0; t < ms; t += 100) {
            now += 100;
            Q921_output u, n;
            q921_tick(user, now, u);
            collect(u, true);
            q921_tick(network, now, n);
            collect(n, false);
            exchange();
        }
    }
};

std::vector<P> primitives(const std::vector<Q921_event> &events)
{
    std::vector<P> out;
    for (const auto &e : events)
        out.push_back(e.primitive);
    return out;
}

std::string errors(const std::vector<Q921_event> &events)
{
    std::string out;
    for (const auto &e : events)
        if (e.primitive == P::mdl_error)
            out += e.error;
    return out;
}

std::vector<std::string> texts(const std::vector<Q921_event> &events)
{
    std::vector<std::string> out;
    for (const auto &e : events)
        if (e.primitive == P::data_indication)
            out.emplace_back(e.data.begin(), e.data.end());
    return out;
}

Bytes info(const std::string &text)
{
    return Bytes(text.begin(), text.end());
}

}  // namespace

TEST(Q921Frames, AddressAndControlFields)
{
    // SAPI 0, TEI 0: the C/R bit is 0x02 of the first octet, P/F 0x10 in U frames.
    struct Case {
        Bytes built, expected;
    } cases[] = {
        {q921_u_frame(0, 0, false, Q921_kind::sabme, true), {0x00, 0x01, 0x7F}},
        {q921_u_frame(0, 0, true, Q921_kind::ua, true), {0x02, 0x01, 0x73}},
        {q921_u_frame(0, 0, false, Q921_kind::disc, false), {0x00, 0x01, 0x43}},
        {q921_u_frame(63, 127, true, Q921_kind::dm, true), {0xFE, 0xFF, 0x1F}},
        {q921_s_frame(0, 0, true, Q921_kind::rr, 5, true), {0x02, 0x01, 0x01, 0x0B}},
        {q921_s_frame(0, 0, false, Q921_kind::rnr, 127, false), {0x00, 0x01, 0x05, 0xFE}},
        {q921_s_frame(0, 0, false, Q921_kind::rej, 1, false), {0x00, 0x01, 0x09, 0x02}},
        {q921_i_frame(0, 0, true, 3, 4, false, info("hi")), {0x02, 0x01, 0x06, 0x08, 'h', 'i'}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.built, c.expected);

    Q921_frame f;
    Bytes i = q921_i_frame(16, 9, false, 127, 64, true, info("abc"));
    ASSERT_TRUE(q921_parse(i, f));
    EXPECT_EQ(f.kind, Q921_kind::i);
    EXPECT_EQ(f.sapi, 16);
    EXPECT_EQ(f.tei, 9);
    EXPECT_FALSE(f.cr);
    EXPECT_EQ(f.ns, 127u);
    EXPECT_EQ(f.nr, 64u);
    EXPECT_TRUE(f.pf);
    EXPECT_EQ(Bytes(f.info.begin(), f.info.end()), info("abc"));
}

TEST(Q921Frames, ShortOrBadlyAddressedFramesAreRefused)
{
    Q921_frame f;
    for (const Bytes &bad :
         {Bytes{}, Bytes{0x00, 0x01}, Bytes{0x01, 0x01, 0x7F}, Bytes{0x00, 0x00, 0x7F},
          Bytes{0x00, 0x01, 0x01}, Bytes{0x00, 0x01, 0x00}})
        EXPECT_FALSE(q921_parse(bad, f)) << bad.size();
    ASSERT_TRUE(q921_parse(Bytes{0x00, 0x01, 0x0D, 0x00}, f));
    EXPECT_EQ(f.kind, Q921_kind::unknown);
}

TEST(Q921Link, EstablishmentConfirmsOneSideAndIndicatesTheOther)
{
    Pair p;
    p.establish_request(p.user);
    ASSERT_EQ(p.to_network, (std::vector<Bytes>{{0x00, 0x01, 0x7F}}));  // SABME, P = 1
    p.exchange();
    EXPECT_EQ(primitives(p.user_events), std::vector<P>{P::establish_confirm});
    EXPECT_EQ(primitives(p.network_events), std::vector<P>{P::establish_indication});
    EXPECT_EQ(p.user.state, Q921_state::multiple_frame_established);
    EXPECT_EQ(p.network.state, Q921_state::multiple_frame_established);
}

TEST(Q921Link, BothSidesAskingAtOnceBothGetTheirConfirm)
{
    Pair p;
    p.establish_request(p.user);
    p.establish_request(p.network);
    p.exchange();
    EXPECT_EQ(primitives(p.user_events), std::vector<P>{P::establish_confirm});
    EXPECT_EQ(primitives(p.network_events), std::vector<P>{P::establish_confirm});
}

TEST(Q921Link, APeerComingUpAfterOurSabmeWentUnansweredIsTakenAtItsWord)
{
    Pair p;
    p.cut = true;
    p.establish_request(p.user);
    p.pass(1000);  // the SABME and its first retransmission are lost
    p.cut = false;
    p.establish_request(p.network);
    p.send(p.network, "early");
    p.exchange();
    EXPECT_EQ(primitives(p.user_events),
              (std::vector<P>{P::establish_confirm, P::data_indication}));
    EXPECT_EQ(primitives(p.network_events), std::vector<P>{P::establish_confirm});
    p.send(p.user, "late");
    p.pass(3000);
    EXPECT_EQ(texts(p.network_events), std::vector<std::string>{"late"});
    EXPECT_EQ(errors(p.user_events) + errors(p.network_events), "");
}

TEST(Q921Link, AfterSabmesCrossOnlyThePeersNextFrameMayAnswerOurs)
{
    // The user side asked; the network side's SABME crossed its own and was taken. The
    // UA to the user side's SABME, if it comes, is the network side's next frame;
    // any other UA is unsolicited (frames from the network side, whose responses carry
    // C/R = 0).
    const Bytes ua{0x00, 0x01, 0x73}, rr{0x00, 0x01, 0x01, 0x00},
        ua_with_field{0x00, 0x01, 0x73, 0x55};
    struct Case {
        const char *what;
        std::vector<Bytes> frames;
        std::string errors;
        Q921_state after;
    } cases[] = {
        {"the UA", {ua}, "", Q921_state::multiple_frame_established},
        {"the UA, then another", {ua, ua}, "C", Q921_state::multiple_frame_established},
        {"an RR, then a UA", {rr, ua}, "C", Q921_state::multiple_frame_established},
        {"a UA with an I field", {ua_with_field}, "M", Q921_state::awaiting_establishment},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Pair p;
        p.cut = true;
        p.establish_request(p.user);
        p.deliver(true, Bytes{0x02, 0x01, 0x7F});  // SABME, P = 1
        EXPECT_EQ(primitives(p.user_events), std::vector<P>{P::establish_confirm});
        EXPECT_EQ(p.user.state, Q921_state::multiple_frame_established);
        for (const Bytes &frame : c.frames)
            p.deliver(true, frame);
        EXPECT_EQ(errors(p.user_events), c.errors);
        EXPECT_EQ(p.user.state, c.after);
    }
}

TEST(Q921Link, DataGoesBothWaysInOrderAndIsAcknowledged)
{
    Pair p;
    p.establish();
    p.send(p.user, "hello");
    p.send(p.user, "world");
    p.send(p.network, "back");
    p.exchange();
    EXPECT_EQ(texts(p.network_events), (std::vector<std::string>{"hello", "world"}));
    EXPECT_EQ(texts(p.user_events), std::vector<std::string>{"back"});
    EXPECT_TRUE(p.user.unacknowledged.empty());
    EXPECT_TRUE(p.network.unacknowledged.empty());
    EXPECT_EQ(p.user.t200, 0u);
    p.pass(3000);  // nothing outstanding: no retransmission
    EXPECT_EQ(texts(p.network_events).size(), 2u);
}

TEST(Q921Link, DataBeforeTheLinkIsAskedForIsDroppedAndQueuedWhileItIsAskedFor)
{
    Pair p;
    p.send(p.user, "lost");
    EXPECT_TRUE(p.to_network.empty());
    p.establish_request(p.user);
    p.send(p.user, "kept");
    p.exchange();
    EXPECT_EQ(texts(p.network_events), std::vector<std::string>{"kept"});
}

TEST(Q921Link, AtMostSevenFramesAreOutstanding)
{
    Pair p;
    p.establish();
    p.cut = true;
    for (int n = 0; n < 10; n++)
        p.send(p.user, std::to_string(n));
    EXPECT_EQ(p.sent_by_user.size(), 7u);
    EXPECT_EQ(p.user.waiting.size(), 3u);
    p.cut = false;
    p.pass(1500);  // T200: poll, answer, everything again from N(R) 0
    std::vector<std::string> expected;
    for (int n = 0; n < 10; n++)
        expected.push_back(std::to_string(n));
    EXPECT_EQ(texts(p.network_events), expected);
}

TEST(Q921Link, ALostIFrameIsRejectedAndSentAgain)
{
    Pair p;
    p.establish();
    p.cut = true;
    p.send(p.user, "first");
    p.cut = false;
    p.send(p.user, "second");  // out of sequence at the network side: REJ
    p.exchange();
    EXPECT_EQ(texts(p.network_events), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(errors(p.user_events), "");
}

TEST(Q921Link, DiscReleasesAndReleaseRequestIsConfirmed)
{
    Pair p;
    p.establish();
    Q921_output out;
    q921_release_request(p.user, p.now, out);
    EXPECT_EQ(out.frames, (std::vector<Bytes>{{0x00, 0x01, 0x53}}));  // DISC, P = 1
    p.collect(out, true);
    p.exchange();
    EXPECT_EQ(primitives(p.user_events), std::vector<P>{P::release_confirm});
    EXPECT_EQ(primitives(p.network_events), std::vector<P>{P::release_indication});
    EXPECT_EQ(p.user.state, Q921_state::tei_assigned);
    EXPECT_EQ(p.network.state, Q921_state::tei_assigned);
}

TEST(Q921Link, AnUnansweredSabmeIsSentFourTimesThenReleased)
{
    Pair p;
    p.cut = true;
    p.establish_request(p.user);
    p.pass(3900);
    EXPECT_EQ(p.sent_by_user.size(), 4u);
    EXPECT_TRUE(p.user_events.empty());
    p.pass(200);
    EXPECT_EQ(errors(p.user_events), "G");
    EXPECT_EQ(primitives(p.user_events).back(), P::release_indication);
    EXPECT_EQ(p.user.state, Q921_state::tei_assigned);
}

TEST(Q921Link, APeerThatFallsSilentIsPolledThenGivenUp)
{
    Pair p;
    p.establish();
    p.cut = true;
    p.pass(9900);
    EXPECT_TRUE(p.sent_by_user.empty());  // idle, not yet polled
    p.pass(200);
    ASSERT_EQ(p.sent_by_user.size(), 1u);
    EXPECT_EQ(p.sent_by_user[0], (Bytes{0x00, 0x01, 0x01, 0x01}));  // RR command, P = 1
    p.pass(4000);
    EXPECT_EQ(errors(p.user_events), "I");  // the polls went unanswered: establish again
    EXPECT_EQ(p.user.state, Q921_state::awaiting_establishment);
    p.pass(4000);
    EXPECT_EQ(errors(p.user_events), "IG");
    EXPECT_EQ(primitives(p.user_events).back(), P::release_indication);
}

TEST(Q921Link, AnsweredPollsKeepTheLinkUp)
{
    Pair p;
    p.establish();
    p.pass(35000);
    EXPECT_EQ(p.user.state, Q921_state::multiple_frame_established);
    EXPECT_EQ(errors(p.user_events) + errors(p.network_events), "");
    EXPECT_GE(p.sent_by_user.size(), 3u);
}

TEST(Q921Link, ProtocolErrorsAreReportedToManagement)
{
    // Frames from the network side to an established user side (network commands
    // and user responses carry C/R = 1).
    struct Case {
        const char *what;
        Bytes frame;
        std::string errors;
        Q921_state after;
        // clang-format off
    } cases[] = {
        {"UA F=1", {0x00, 0x01, 0x73}, "C", Q921_state::multiple_frame_established},
        {"UA F=0", {0x00, 0x01, 0x63}, "D", Q921_state::multiple_frame_established},
        {"DM F=1", {0x00, 0x01, 0x1F}, "B", Q921_state::multiple_frame_established},
        {"DM F=0", {0x00, 0x01, 0x0F}, "E", Q921_state::awaiting_establishment},
        {"RR response F=1", {0x00, 0x01, 0x01, 0x01}, "A", Q921_state::multiple_frame_established},
        {"N(R) ahead of V(S)", {0x02, 0x01, 0x01, 0x06}, "J", Q921_state::awaiting_establishment},
        {"FRMR", {0x00, 0x01, 0x97, 0, 0, 0, 0, 0}, "K", Q921_state::awaiting_establishment},
        {"unknown S frame", {0x02, 0x01, 0x0D, 0x00}, "L", Q921_state::awaiting_establishment},
        {"UA with an I field", {0x00, 0x01, 0x73, 0x55}, "M", Q921_state::awaiting_establishment},
        {"RR with an I field", {0x02, 0x01, 0x01, 0x00, 0x55}, "N", Q921_state::awaiting_establishment},
        {"I field over N201", [] {
             Bytes b{0x02, 0x01, 0x00, 0x00};
             b.resize(4 + 261, 'x');
             return b;
         }(), "O", Q921_state::awaiting_establishment},
        {"SABME again", {0x02, 0x01, 0x7F}, "F", Q921_state::multiple_frame_established},
        {"another TEI", {0x02, 0x03, 0x7F}, "", Q921_state::multiple_frame_established},
        {"another SAPI", {0x42, 0x01, 0x7F}, "", Q921_state::multiple_frame_established},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Pair p;
        p.establish();
        p.deliver(true, c.frame);
        EXPECT_EQ(errors(p.user_events), c.errors);
        EXPECT_EQ(p.user.state, c.after);
    }
}

TEST(Q921Link, EachChangeOfStateIsReportedOnceWithItsCause)
{
    using Lines = std::vector<std::string>;
    const std::string up = "TEI assigned -> awaiting establishment (DL-ESTABLISH-REQ)";
    struct Case {
        const char *what;
        bool established;  // the link is up (and its trace cleared) before `run`
        std::function<void(Pair &)> run;
        Lines user, network;
        // clang-format off
    } cases[] = {
        {"establishment", false, [](Pair &p) { p.establish_request(p.user); p.exchange(); },
         {up, "awaiting establishment -> multiple frame established (UA F=1)"},
         {"TEI assigned -> multiple frame established (SABME P=1)"}},
        {"both ends asking at once", false,
         [](Pair &p) { p.establish_request(p.user); p.establish_request(p.network); p.exchange(); },
         {up, "awaiting establishment -> multiple frame established (SABME P=1)"},
         {up, "awaiting establishment -> multiple frame established (SABME P=1)"}},
        {"release", true,
         [](Pair &p) {
             Q921_output out;
             q921_release_request(p.user, p.now, out);
             p.collect(out, true);
             p.exchange();
         },
         {"multiple frame established -> awaiting release (DL-RELEASE-REQ)",
          "awaiting release -> TEI assigned (UA F=1)"},
         {"multiple frame established -> TEI assigned (DISC P=1)"}},
        {"an I frame lost: timer recovery and back", true,
         [](Pair &p) { p.cut = true; p.send(p.user, "lost"); p.cut = false; p.pass(1000); },
         {"multiple frame established -> timer recovery (T200 expired)",
          "timer recovery -> multiple frame established (RR response F=1)"},
         {}},
        {"both ends idle: polled and back", true, [](Pair &p) { p.pass(10000); },
         {"multiple frame established -> timer recovery (T203 expired)",
          "timer recovery -> multiple frame established (RR response F=1)"},
         {"multiple frame established -> timer recovery (T203 expired)",
          "timer recovery -> multiple frame established (RR response F=1)"}},
        {"no answer to the SABME", false,
         [](Pair &p) { p.cut = true; p.establish_request(p.user); p.pass(4000); },
         {up, "awaiting establishment -> TEI assigned (T200 expired, N200 exceeded, MDL error G)"},
         {}},
        {"a peer falling silent", true, [](Pair &p) { p.cut = true; p.pass(18000); },
         {"multiple frame established -> timer recovery (T203 expired)",
          "timer recovery -> awaiting establishment (T200 expired, N200 exceeded, MDL error I)",
          "awaiting establishment -> TEI assigned (T200 expired, N200 exceeded, MDL error G)"},
         {"multiple frame established -> timer recovery (T203 expired)",
          "timer recovery -> awaiting establishment (T200 expired, N200 exceeded, MDL error I)",
          "awaiting establishment -> TEI assigned (T200 expired, N200 exceeded, MDL error G)"}},
        {"an unsolicited DM", true,
         [](Pair &p) { p.cut = true; p.deliver(true, Bytes{0x00, 0x01, 0x0F}); },
         {"multiple frame established -> awaiting establishment (DM F=0, MDL error E)"}, {}},
        {"a SABME resets an established link", true,
         [](Pair &p) { p.deliver(true, Bytes{0x02, 0x01, 0x7F}); }, {}, {}},
    };
    // clang-format on
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Pair p;
        if (c.established)
            p.establish();
        c.run(p);
        EXPECT_EQ(p.user_trace, c.user);
        EXPECT_EQ(p.network_trace, c.network);
    }
}

TEST(Q921Link, TheNextDeadlineIsTheEarliestRunningTimer)
{
    Pair p;
    EXPECT_EQ(q921_next_deadline(p.user), 0u);  // idle
    p.cut = true;
    p.establish_request(p.user);
    uint64_t t200 = p.now + 1000;
    EXPECT_EQ(q921_next_deadline(p.user), t200);  // T200 after the SABME
    // Ticked before its deadline the link does nothing; at the deadline it sends again.
    Q921_output early, due;
    q921_tick(p.user, t200 - 1, early);
    EXPECT_TRUE(early.frames.empty());
    q921_tick(p.user, t200, due);
    EXPECT_EQ(due.frames.size(), 1u);
    EXPECT_EQ(q921_next_deadline(p.user), t200 + 1000);

    Pair up;
    up.establish();
    EXPECT_EQ(q921_next_deadline(up.user), up.now + 10000);  // T203 while established
    up.pass(2000);
    up.cut = true;
    up.send(up.user, "unanswered");
    EXPECT_EQ(q921_next_deadline(up.user), up.now + 1000);  // T200 runs, T203 stopped
    up.pass(1000);
    EXPECT_EQ(up.user.state, Q921_state::timer_recovery);
    EXPECT_EQ(q921_next_deadline(up.user), up.now + 1000);  // the poll's T200
    Q921_output out;
    q921_release_request(up.user, up.now, out);
    EXPECT_EQ(q921_next_deadline(up.user), up.now + 1000);  // the DISC's T200
    up.pass(4000);
    EXPECT_EQ(up.user.state, Q921_state::tei_assigned);
    EXPECT_EQ(q921_next_deadline(up.user), 0u);
}

TEST(Q921Link, AReleasedSideRefusesPollsAndDisc)
{
    Pair p;
    Q921_output out;
    q921_frame_received(p.user, p.now, Bytes{0x02, 0x01, 0x01, 0x01}, out);  // RR command, P = 1
    q921_frame_received(p.user, p.now, Bytes{0x02, 0x01, 0x53}, out);        // DISC, P = 1
    EXPECT_EQ(out.frames,
              (std::vector<Bytes>{{0x02, 0x01, 0x1F}, {0x02, 0x01, 0x1F}}));  // DM F = 1
    EXPECT_TRUE(out.events.empty());
}

namespace {

// Two ends coming onto a line at about the same moment, each with a client that does
// what dchanterm does: ask for the link when it starts and again after each release,
// and send one text on each confirmation. An end hears only what is sent while it is
// on the line; what is sent before it came is lost, as on the simulated line.
struct Meeting {
    struct End {
        Q921_link link;
        bool on_line = false;
        std::vector<Q921_event> events;
        std::deque<Bytes> heard;  // frames in flight to this end
    };
    End ends[2];  // the user side, the network side
    uint64_t now = 5000;
    std::string trace;  // the steps taken, for the failure message

    Meeting()
    {
        Q921_settings s;
        q921_init(ends[0].link, s);
        s.network = true;
        q921_init(ends[1].link, s);
    }

    static std::string name(int side) { return side == 0 ? "user" : "network"; }

    void apply(int side, Q921_output &out)
    {
        End &self = ends[side], &other = ends[1 - side];
        for (auto &f : out.frames)
            if (other.on_line)
                other.heard.push_back(f);
        for (const auto &e : out.events) {
            self.events.push_back(e);
            Q921_output more;
            if (e.primitive == P::establish_confirm)
                q921_data_request(self.link, now, info("hello from the " + name(side)), more);
            else if (e.primitive == P::release_indication)
                q921_establish_request(self.link, now, more);
            apply(side, more);
        }
    }

    void start(int side)
    {
        trace += " start-" + name(side);
        ends[side].on_line = true;
        Q921_output out;
        q921_establish_request(ends[side].link, now, out);
        apply(side, out);
    }

    void deliver(int side)
    {
        trace += " to-" + name(side);
        Bytes frame = ends[side].heard.front();
        ends[side].heard.pop_front();
        Q921_output out;
        q921_frame_received(ends[side].link, now, frame, out);
        apply(side, out);
    }

    void tick()
    {
        trace += " tick";
        for (int side : {0, 1}) {
            Q921_output out;
            q921_tick(ends[side].link, now, out);
            apply(side, out);
        }
    }

    bool quiet() const
    {
        return ends[0].on_line && ends[1].on_line && ends[0].heard.empty() && ends[1].heard.empty();
    }

    // Runs the clock on in steps of 50 ms, each end hearing what is in flight in turn.
    void settle(uint64_t ms)
    {
        for (uint64_t t = 0; t < ms; t += 50) {
            now += 50;
            tick();
            while (!ends[0].heard.empty() || !ends[1].heard.empty())
                deliver(ends[0].heard.empty() ? 1 : 0);
        }
    }
};

// Every order of the steps that can happen in one instant: either end coming on the
// line (and asking for its link), each frame in flight reaching its end, and the
// timers that are due at that instant. `leaf` gets each meeting once all of them have
// happened.
template <typename Leaf>
void every_order(const Meeting &m, bool ticked, int depth, Leaf &leaf)
{
    ASSERT_LT(depth, 40) << m.trace;
    bool moved = false;
    for (int side : {0, 1}) {
        if (!m.ends[side].on_line) {
            Meeting next = m;
            next.start(side);
            every_order(next, ticked, depth + 1, leaf);
            moved = true;
        }
        if (!m.ends[side].heard.empty()) {
            Meeting next = m;
            next.deliver(side);
            every_order(next, ticked, depth + 1, leaf);
            moved = true;
        }
    }
    if (!ticked) {
        Meeting next = m;
        next.tick();
        every_order(next, true, depth + 1, leaf);
        moved = true;
    }
    if (!moved)
        leaf(m);
}

}  // namespace

TEST(Q921Link, TwoEndsComingUpTogetherMeetInEveryOrder)
{
    // Both ends come in the same instant (either first), or the network side asks first
    // and the user side comes that many ms later, at the same instant as the network
    // side's retransmissions (1000, 2000) or between them. In every order of what
    // happens then, both links come up once, with no error, and each end's text
    // reaches the other once.
    constexpr int together = -1;
    for (int later : {together, 0, 1, 500, 999, 1000, 1001, 1500, 2000, 2999}) {
        SCOPED_TRACE(later == together ? std::string("both at once")
                                       : "the user side " + std::to_string(later) + " ms later");
        Meeting first;
        if (later != together)
            first.start(1);
        for (int t = 0; t < later; t++) {
            first.now++;
            first.tick();
        }
        first.trace.clear();
        int orders = 0;
        auto check = [&](const Meeting &reached) {
            orders++;
            Meeting m = reached;
            m.settle(12000);  // past T200s and an idle poll
            for (int side : {0, 1}) {
                const Meeting::End &end = m.ends[side];
                std::string other = Meeting::name(1 - side);
                SCOPED_TRACE(Meeting::name(side) + " side after" + reached.trace);
                EXPECT_EQ(end.link.state, Q921_state::multiple_frame_established);
                EXPECT_EQ(primitives(end.events),
                          (std::vector<P>{P::establish_confirm, P::data_indication}));
                EXPECT_EQ(texts(end.events), std::vector<std::string>{"hello from the " + other});
                EXPECT_EQ(errors(end.events), "");
            }
        };
        every_order(first, false, 0, check);
        EXPECT_GT(orders, 1);
    }
}
