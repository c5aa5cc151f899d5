// SPDX-License-Identifier: BSD-2-Clause
// Event handling: the common handling, the default and silent handlers, the
// timestamp, and reading and waiting for events on a scripted unit.
#include "child_process.h"
#include "scripted_peer.h"
#include "socket_pair.h"
#include "vexa_internal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <regex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// The name is copied into a string of its own, because the event tree is freed while the recorded
// calls are still being compared.
struct Detector_call {
    std::string name;
    int value;
};
// The callback receives only a name and a value, with no pointer to pass a test's own data, so the
// calls are collected in a global. Tests clear it before they use it.
std::vector<Detector_call> detector_calls;

void recording_detector(const char *name, int value)
{
    detector_calls.push_back({name, value});
}

// Builds an unconnected record without going through vexa_connect. The empty braces zero the other
// fields, so failsafe starts at 0, and -1 marks that there is no socket.
VEXA_api fresh_record(VEXA_detector_callback callback)
{
    VEXA_api api{};
    api.control_socket = -1;
    api.event_handler = vexa_event_handler;
    api.detector_callback = callback;
    return api;
}

// Owns the parsed tree and frees it at the end of the scope, also when an ASSERT returns early.
// Hand on the resp pointer and do not copy the object, as a copy would free the same tree a second
// time.
struct Tree {
    VEXA_resp *resp;
    explicit Tree(const std::string &xml) : resp(vexa_parse(xml.c_str())) {}
    ~Tree() { vexa_free_resp(resp); }
};

TEST(CommonEventHandler, HandlesFailsafeNoticeAndDetectorResults)
{
    struct Case {
        const char *event;
        bool with_callback;
        // The expected return value: 1 when the event was dealt with, 0 when it is left to the
        // caller. Tones and levels count as handled only if a callback is set, while the failsafe
        // notice does not need one.
        int handled;
        int failsafe;
        // For a tone the value is the number at the start of its length, so "12ms" gives 12 and a
        // missing length gives 0. For a level it is 1 for noisy, and 0 for quiet or no state.
        std::vector<std::string> calls;  // "name value"
    } cases[] = {
        {"<info reason='failsafe_mode'/>", false, 1, 1, {}},
        {"<info reason='install_done'/>", false, 0, 0, {}},
        {"<info/>", false, 0, 0, {}},
        {"<info>failsafe_mode</info>", false, 0, 0, {}},
        {"<tone name='5' length='80'/>", true, 1, 0, {"5 80"}},
        {"<tone name='#' length='12ms'/>", true, 1, 0, {"# 12"}},
        {"<tone name='A'/>", true, 1, 0, {"A 0"}},
        {"<tone name='5' length='80'/>", false, 0, 0, {}},
        {"<level detector='det1' state='noisy'/>", true, 1, 0, {"det1 1"}},
        {"<level detector='det1' state='quiet'/>", true, 1, 0, {"det1 0"}},
        {"<level detector='det1'/>", true, 1, 0, {"det1 0"}},
        {"<level detector='det1' state='noisy'/>", false, 0, 0, {}},
        {"<alarm span='pcm1A'/>", true, 0, 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.event);
        detector_calls.clear();
        VEXA_api api = fresh_record(c.with_callback ? recording_detector : nullptr);
        // The handler expects the event element with exactly one child, so each case's element is
        // wrapped in one here.
        Tree event(std::string("<event>") + c.event + "</event>");
        EXPECT_EQ(common_event_handler(&api, event.resp), c.handled);
        EXPECT_EQ(api.failsafe, c.failsafe);
        std::vector<std::string> calls;
        for (const Detector_call &call : detector_calls)
            calls.push_back(call.name + " " + std::to_string(call.value));
        EXPECT_EQ(calls, c.calls);
    }
}

TEST(CommonEventHandler, FailsafeFlagNeverGoesBack)
{
    VEXA_api api = fresh_record(nullptr);
    Tree failsafe("<event><info reason='failsafe_mode'/></event>");
    Tree other("<event><info reason='something_else'/></event>");
    common_event_handler(&api, failsafe.resp);
    // An info event with another reason must leave the flag alone. Within a connection it only
    // goes from 0 to 1, and it is a new connect that clears it.
    common_event_handler(&api, other.resp);
    EXPECT_EQ(api.failsafe, 1);
}

TEST(CommonEventHandler, MalformedEventsStopTheProgram)
{
    struct Case {
        std::string xml;  // empty: no tree at all
        bool with_record;
        // The checks cover the record, the tree, its type and its number of children. Both none
        // and two children break the last one.
        std::string check;
    } cases[] = {
        {"<event><alarm/></event>", false, "api"},
        {"", true, "resp"},
        {"<ok/>", true, "resp->type == VEXA_RESP_EVENT"},
        {"<event><alarm/><alarm/></event>", true, "resp->n_children == 1"},
        {"<event></event>", true, "resp->n_children == 1"},
    };
    for (const Case &c : cases) {
        Child_outcome child = run_in_child([&] {
            VEXA_api api = fresh_record(nullptr);
            VEXA_resp *tree = c.xml.empty() ? nullptr : vexa_parse(c.xml.c_str());
            common_event_handler(c.with_record ? &api : nullptr, tree);
        });
        EXPECT_TRUE(child.signalled) << c.check;
        EXPECT_EQ(child.err.rfind(assertion_report(c.check, "vexa_apilib"), 0), 0u) << child.err;
    }
}

// "Wed Jun 30 21:49:08 1993 " as asctime lays it out, with the line end a blank.
const std::regex TIMESTAMP(
    R"((Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d \d\d:\d\d:\d\d \d{4} )");

std::string utc_asctime(time_t t)
{
    // The text that asctime returns lives in a static buffer which the next call overwrites, so it
    // is copied at once. Its last character is the line end, replaced by the blank that the
    // library prints.
    std::string text = asctime(gmtime(&t));
    text.back() = ' ';
    return text;
}

TEST(PrintTimestamp, CurrentUtcTimeInAsctimeLayoutWithoutLineEnd)
{
    // The clock may move on while the timestamp is being printed. Taking the time before and after
    // gives a range, and the text must match one second in it: with 100 before and 101 after,
    // either one is right.
    time_t before = time(nullptr);
    std::string printed = capture_stderr([] { vexa_print_timestamp(); });
    time_t after = time(nullptr);
    EXPECT_TRUE(std::regex_match(printed, TIMESTAMP)) << printed;
    bool matches_a_second = false;
    for (time_t t = before; t <= after; t++)
        matches_a_second = matches_a_second || printed == utc_asctime(t);
    EXPECT_TRUE(matches_a_second) << printed;
}

TEST(DefaultHandler, PrintsUnhandledEventsAfterATimestamp)
{
    struct Case {
        const char *event;
        bool with_callback;
        // Shows which events the common handling leaves over. A tone is printed without a callback
        // and swallowed with one, while an alarm is printed even with one. The underscore in an
        // element's name comes out as a blank.
        std::string line;  // after the timestamp; empty: nothing printed at all
    } cases[] = {
        {"<tone name='5' length='80'/>", false, "event: tone: name=5 length=80 \n"},
        {"<tone name='5' length='80'/>", true, ""},
        {"<alarm span='pcm1A' kind='los'/>", true, "event: alarm: span=pcm1A kind=los \n"},
        {"<info reason='failsafe_mode'/>", false, ""},
        {"<l1_message span='pcm2B' state='ok'/>", false,
         "event: l1 message: span=pcm2B state=ok \n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.event);
        detector_calls.clear();
        VEXA_api api = fresh_record(c.with_callback ? recording_detector : nullptr);
        Tree event(std::string("<event>") + c.event + "</event>");
        std::string printed = capture_stderr([&] { vexa_event_handler(&api, event.resp); });
        if (c.line.empty()) {
            EXPECT_EQ(printed, "");
            continue;
        }
        // An ASSERT, because substr(25) on a string shorter than 25 characters throws an
        // exception. The first 25 characters are the timestamp and the rest is the event line.
        ASSERT_GT(printed.size(), 25u);
        EXPECT_TRUE(std::regex_match(printed.substr(0, 25), TIMESTAMP)) << printed;
        EXPECT_EQ(printed.substr(25), c.line);
    }
}

TEST(SilentHandler, HandlesButNeverPrints)
{
    VEXA_api api = fresh_record(recording_detector);
    detector_calls.clear();
    Tree alarm("<event><alarm span='pcm1A'/></event>");
    Tree failsafe("<event><info reason='failsafe_mode'/></event>");
    Tree tone("<event><tone name='7' length='40'/></event>");
    std::string printed = capture_stderr([&] {
        vexa_silent_event_handler(&api, alarm.resp);
        vexa_silent_event_handler(&api, failsafe.resp);
        vexa_silent_event_handler(&api, tone.resp);
    });
    EXPECT_EQ(printed, "");
    EXPECT_EQ(api.failsafe, 1);
    // Three events went in, but only the tone reaches the callback. The size must be asserted
    // before element 0 is read.
    ASSERT_EQ(detector_calls.size(), 1u);
    EXPECT_EQ(detector_calls[0].name, "7");
    EXPECT_EQ(detector_calls[0].value, 40);
}

// Handler that counts what it is given.
std::vector<VEXA_resp_type> handled_types;
void counting_handler(VEXA_api *, VEXA_resp *event)
{
    // Reading the first child without a check relies on the library having verified that an event
    // has exactly one before it calls the handler.
    handled_types.push_back(event->children[0].type);
}

// The record uses the pair's client end as its control socket, so the pair must stay alive as long
// as the record is used.
VEXA_api record_on(const Socket_pair &pair)
{
    VEXA_api api = fresh_record(nullptr);
    api.control_socket = pair.client;
    api.event_handler = counting_handler;
    return api;
}

TEST(ProcessEvent, HandsEachEventToTheHandlerUntilTheUnitHangsUp)
{
    Socket_pair pair;
    VEXA_api api = record_on(pair);
    handled_types.clear();
    pair.send(framed_event("<alarm/>") + framed_event("<slip span='pcm1A'/>"));
    // Data sent before the close can still be read. The first two calls therefore deliver the two
    // events, and only the third meets the end of the stream and returns 1.
    pair.close_unit();
    EXPECT_EQ(vexa_process_event(&api), 0);
    EXPECT_EQ(vexa_process_event(&api), 0);
    EXPECT_EQ(handled_types, (std::vector<VEXA_resp_type>{VEXA_RESP_ALARM, VEXA_RESP_SLIP}));
    EXPECT_EQ(vexa_process_event(&api), 1);
    EXPECT_EQ(api.control_socket, -1);
    // Once closed, every further call ends at once.
    auto start = Clock::now();
    EXPECT_EQ(vexa_process_event(&api), 1);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(handled_types.size(), 2u);
}

TEST(ProcessEvent, OverlongEventEndsEventProcessing)
{
    Socket_pair pair;
    VEXA_api api = record_on(pair);
    handled_types.clear();
    // The attribute alone is 10000 characters, more than the library accepts in an event. The call
    // returns 1, as for a lost connection, and the handler sees nothing of the message.
    pair.send(framed("<event><alarm text='" + std::string(10000, 'x') + "'/></event>"));
    EXPECT_EQ(vexa_process_event(&api), 1);
    EXPECT_TRUE(handled_types.empty());
}

TEST(ProcessEvent, AnswerWhereOnlyEventsMayComeStopsTheProgram)
{
    struct Case {
        std::string message;
        bool with_handler;
        std::string check;
    } cases[] = {
        {framed("<ok/>"), true, "resp->type == VEXA_RESP_EVENT"},
        {framed(""), true, "resp->type == VEXA_RESP_EVENT"},
        {framed_event("<alarm/>"), false, "api->event_handler"},
    };
    for (const Case &c : cases) {
        Socket_pair pair;
        VEXA_api api = record_on(pair);
        if (!c.with_handler)
            api.event_handler = nullptr;
        // The message is sent before the child starts and waits in the socket that the child
        // inherits, so vexa_process_event finds it without delay.
        pair.send(c.message);
        Child_outcome child = run_in_child([&] { vexa_process_event(&api); });
        EXPECT_TRUE(child.signalled) << c.check;
        EXPECT_EQ(child.signal, SIGABRT);
        EXPECT_EQ(child.err.rfind(assertion_report(c.check, "vexa_apilib"), 0), 0u) << child.err;
    }
}

TEST(WaitForEvent, TimesOutWhenNothingArrives)
{
    struct Case {
        int milliseconds;
        // The lower bounds lie 50 ms under the requested time to allow for rounding in timers:
        // 1450 for 1500 and 200 for 250. The upper ones leave room for a busy machine. A time of 0
        // is a plain poll that must return at once.
        int min_ms;
        int max_ms;
    } cases[] = {{1500, 1450, 2500}, {0, 0, 100}, {250, 200, 1000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.milliseconds);
        Socket_pair pair;
        VEXA_api api = record_on(pair);
        auto start = Clock::now();
        EXPECT_EQ(vexa_wait_for_event(&api, c.milliseconds), -1);
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        EXPECT_GE(waited.count(), c.min_ms);
        EXPECT_LE(waited.count(), c.max_ms);
    }
}

TEST(WaitForEvent, ReturnsAsSoonAsSomethingIsReadableAndReadsNothing)
{
    Socket_pair pair;
    VEXA_api api = record_on(pair);
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        pair.send(framed_event("<alarm/>"));
    });
    auto start = Clock::now();
    EXPECT_EQ(vexa_wait_for_event(&api, 1500), 0);
    auto waited = Clock::now() - start;
    later.join();
    // At least 150 ms shows that the call really waited for the message sent after 200 ms. Less
    // than 1400 ms shows that the message ended the wait and not the timeout of 1500 ms.
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_LT(waited, std::chrono::milliseconds(1400));
    // Polling again still sees the same, unread message.
    EXPECT_EQ(vexa_wait_for_event(&api, 0), 0);
    handled_types.clear();
    EXPECT_EQ(vexa_process_event(&api), 0);
    EXPECT_EQ(handled_types, std::vector<VEXA_resp_type>{VEXA_RESP_ALARM});
}

// A wait that cannot be made (the connection was given up) reports "readable",
// so that the following read reports the failure.
TEST(WaitForEvent, ClosedConnectionCountsAsReadable)
{
    VEXA_api api = fresh_record(nullptr);
    api.control_socket = -1;
    auto start = Clock::now();
    // A result of 0 leads a caller's loop on to vexa_process_event, which returns 1 and so ends
    // the loop. A -1 would look like a timeout, and the loop could go on waiting for a connection
    // that is gone.
    EXPECT_EQ(vexa_wait_for_event(&api, 1500), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(vexa_process_event(&api), 1);
}

TEST(WaitForEvent, HangUpCountsAsReadable)
{
    Socket_pair pair;
    VEXA_api api = record_on(pair);
    pair.close_unit();
    // The end of the stream makes a socket readable, so the wait returns 0 although there is no
    // event. Only the read that follows tells the two apart.
    EXPECT_EQ(vexa_wait_for_event(&api, 1500), 0);
    EXPECT_EQ(vexa_process_event(&api), 1);
}

}  // namespace
