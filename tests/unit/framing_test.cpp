// SPDX-License-Identifier: BSD-2-Clause
// Command framing and answer reading against a scripted unit on a socket pair.
#include "child_process.h"
#include "scripted_peer.h"
#include "socket_pair.h"
#include "vexa_internal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Expected at the end of stderr whenever `die` ends a child, so the exact comparisons below append
// it to the message under test.
const std::string DIE_PAUSE = "Press ^c (or wait 30 seconds)\n";

// Gives a zeroed record by value, with the socket only borrowed from `pair`, which must outlive
// it. The silent handler lets events pass without output or a handler assertion; tests that need
// another one overwrite the field afterwards.
VEXA_api record_on(const Socket_pair &pair, int verbose = 0)
{
    VEXA_api api{};
    api.control_socket = pair.client;
    api.print_commands = verbose;
    api.print_responses = verbose;
    api.event_handler = vexa_silent_event_handler;
    return api;
}

// The unit must have seen exactly these bytes, and the library must have echoed
// exactly `echo`.
TEST(ApiWrite, FramesTheCommandAndEchoesOnlyItsText)
{
    // An empty command still gets a full header, with length 0. The 9999-character row shows that
    // a long command goes out whole with a four-digit length.
    struct Case {
        std::string command;
        int verbose;
        std::string wire;
        std::string echo;
    } cases[] = {
        {"<nop/>", 1, "Content-type: text/xml\r\nContent-length: 6\r\n\r\n<nop/>",
         "VEXA command: <nop/>\n"},
        {"<nop/>", 0, "Content-type: text/xml\r\nContent-length: 6\r\n\r\n<nop/>", ""},
        {"", 1, "Content-type: text/xml\r\nContent-length: 0\r\n\r\n", "VEXA command: \n"},
        {std::string(9999, 'x'), 0,
         "Content-type: text/xml\r\nContent-length: 9999\r\n\r\n" + std::string(9999, 'x'), ""},
    };
    for (const Case &c : cases) {
        Socket_pair pair;
        VEXA_api api = record_on(pair, c.verbose);
        std::string echo = capture_stderr([&] { api_write(&api, c.command.c_str()); });
        // The failure message shows 20 characters at most, so the 9999-character row cannot flood
        // the log.
        EXPECT_EQ(pair.received(), c.wire) << c.command.substr(0, 20);
        EXPECT_EQ(echo, c.echo);
    }
}

// The unit has hung up, so the very first send fails: the echo must already be out.
TEST(ApiWrite, EchoComesBeforeAnyByteIsSent)
{
    Socket_pair pair;
    VEXA_api api = record_on(pair, 1);
    pair.close_unit();
    // The failed send ends the process, so the call runs in a child and the test itself lives on
    // to check the outcome.
    Child_outcome child = run_in_child([&] { api_write(&api, "<nop/>"); });
    EXPECT_TRUE(child.paused_in_die);
    // Both messages land in the same captured stream, so their position in it proves the order: an
    // echo printed after the send would never appear, since the failure does not return.
    EXPECT_EQ(child.err, "VEXA command: <nop/>\n"
                         "unexpected failure writing a string to the VEXA\n" +
                             DIE_PAUSE);
}

TEST(ApiWriteNonXml, FramesBinaryDataWithoutEcho)
{
    Socket_pair pair;
    // Verbose is set on the record, yet `api_write_non_xml` is handed only the descriptor and so
    // cannot see the flag.
    VEXA_api api = record_on(pair, 1);
    // The NUL in the middle makes the length matter: a count taken with `strlen` would announce 2
    // bytes where 5 are given.
    const char data[] = {'a', 'b', '\0', '\r', 'c'};
    std::string echo = capture_stderr(
        [&] { api_write_non_xml(api.control_socket, "binary/file", data, sizeof data); });
    EXPECT_EQ(pair.received(),
              std::string("Content-type: binary/file\r\nContent-length: 5\r\n\r\n") +
                  std::string(data, sizeof data));
    EXPECT_EQ(echo, "");
}

// The data of an upload must leave in one send: a send that takes only part of it
// (here a non-blocking socket whose buffer fills) is a broken invariant.
TEST(ApiWriteNonXml, ShortDataSendStopsTheProgram)
{
    Socket_pair pair;
    // With small buffers on both ends and nobody reading the unit's side, 4 << 20 = 4194304 bytes
    // cannot fit. Non-blocking mode then makes the send return a short count; a blocking one would
    // wait forever for a reader.
    int small = 4096;
    setsockopt(pair.client, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(pair.unit, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    set_nonblocking(pair.client, 1);
    std::string data(4 << 20, 'd');
    Child_outcome child = run_in_child([&] {
        api_write_non_xml(pair.client, "binary/filesystem", data.data(),
                          static_cast<int>(data.size()));
    });
    // A broken invariant ends the child by a signal, whereas a failed string send goes through
    // `die` and its pause. The two endings are told apart by `signalled` and `paused_in_die`.
    EXPECT_TRUE(child.signalled);
    // `rfind` with position 0 can match only at the very start, so this is a prefix test: the
    // report must come first on stderr, and whatever follows it is left open.
    EXPECT_EQ(child.err.rfind(assertion_report("result == len", "vexa_apilib"), 0), 0u)
        << child.err;
}

TEST(StringWrite, ShortSendEndsTheProgram)
{
    // Descriptor -1 makes the send fail at once, so no socket pair is needed.
    Child_outcome child = run_in_child([] { string_write(-1, "<nop/>"); });
    EXPECT_TRUE(child.paused_in_die);
    EXPECT_EQ(child.err, "unexpected failure writing a string to the VEXA\n" + DIE_PAUSE);
}

TEST(ReadHeaderLine, AcceptsAtMost78BytesBeforeTheCarriageReturn)
{
    // The limit counts the characters before CR: 78 pass and 79 fail. The byte after CR is
    // consumed but not compared, so `\rX` ends a line as well as `\r\n` does, but it has to
    // arrive. In the row of 200 letters the unit stays connected, so the reader must give up by
    // itself; one that kept looking for a CR would block.
    struct Case {
        std::string bytes;
        bool hang_up;
        int result;
        std::string line;
    } cases[] = {
        {std::string(78, 'a') + "\r\n", false, 0, std::string(78, 'a')},
        {std::string(79, 'a') + "\r\n", false, -1, ""},
        {std::string(200, 'a'), false, -1, ""},
        {"\r\n", false, 0, ""},
        {"Content-type: text/xml\r\n", false, 0, "Content-type: text/xml"},
        {"Content-type: text/xml\rX", false, 0, "Content-type: text/xml"},
        {"Content-type: text/xml\r", true, -1, ""},  // the byte after CR never comes
        {"Content-type", true, -1, ""},              // no CR before the hang-up
        {"", true, -1, ""},
    };
    for (const Case &c : cases) {
        Socket_pair pair;
        pair.send(c.bytes);
        if (c.hang_up)
            pair.close_unit();
        char line[80];
        // The filler makes a missing terminator visible: for the bare `\r\n` row the text equals
        // "" only if a NUL was really written at `line[0]`.
        memset(line, '#', sizeof line);
        int result = read_header_line(pair.client, line);
        EXPECT_EQ(result, c.result) << c.bytes;
        // After a failure the contents of `line` are unspecified and must not be relied on.
        if (result == 0) {
            EXPECT_EQ(std::string(line), c.line);
        }
    }
}

// next_api_response: every result code of its table, the connection given up where
// the table says so, and the response echo.
TEST(NextApiResponse, ResultCodesAndWhatBecomesOfTheConnection)
{
    // "Content-length: 5" has 17 characters, and 61 blanks bring it to 78, the longest header line
    // accepted. The type line further down has 22 + 57 = 79 and is refused with -1.
    const std::string line78 = "Content-length: 5" + std::string(61, ' ') + "\r\n";
    // The codes follow the order of reading: -1 for a header line that cannot be read, -2 for a
    // wrong prefix, -3 for a type not accepted, -4 for a missing empty line, -9 for a body that
    // ends early. A length is read up to its first non-digit, so `5xyz` counts as 5 and `abc` as
    // 0, which is a valid empty answer. Only rows that reach the body have an echo, and a cut body
    // is echoed as far as it came.
    struct Case {
        const char *what;
        std::string bytes;
        bool hang_up;
        int result;
        std::string body;  // what the buffer holds afterwards
        bool closed;
        std::string echo;  // with print_responses set
    } cases[] = {
        {"xml answer", framed("<ok/>"), false, 0, "<ok/>", false, "VEXA response: <ok/>\n"},
        {"plain text is handed on like xml", framed("hello\nworld", "text/plain"), false, 0,
         "hello\nworld", false, "VEXA response: hello\nworld\n"},
        {"length line of 78 characters", "Content-type: text/xml\r\n" + line78 + "\r\n<ok/>", false,
         0, "<ok/>", false, "VEXA response: <ok/>\n"},
        {"type line of 79 characters",
         "Content-type: text/xml" + std::string(57, ' ') + "\r\nContent-length: 5\r\n\r\n<ok/>",
         false, -1, "", true, ""},
        {"type prefix in other letter case",
         "content-type: text/xml\r\nContent-length: 5\r\n\r\n<ok/>", false, -2, "", true, ""},
        {"length prefix in other letter case",
         "Content-type: text/xml\r\nContent-Length: 5\r\n\r\n<ok/>", false, -2, "", true, ""},
        {"lines swapped", "Content-length: 5\r\nContent-type: text/xml\r\n\r\n<ok/>", false, -2, "",
         true, ""},
        {"text/html", framed("<ok/>", "text/html"), false, -3, "", true, ""},
        {"type with trailing blank", framed("<ok/>", "text/xml "), false, -3, "", true, ""},
        {"length without digits", "Content-type: text/xml\r\nContent-length: abc\r\n\r\n", false, 0,
         "", false, "VEXA response: \n"},
        {"length with trailing letters",
         "Content-type: text/xml\r\nContent-length: 5xyz\r\n\r\n<ok/>", false, 0, "<ok/>", false,
         "VEXA response: <ok/>\n"},
        {"negative length", "Content-type: text/xml\r\nContent-length: -5\r\n\r\n<ok/>", false, -9,
         "", true, "VEXA response: \n"},
        {"hang-up before the empty line", "Content-type: text/xml\r\nContent-length: 5\r\n", true,
         -4, "", true, ""},
        {"hang-up in the body", "Content-type: text/xml\r\nContent-length: 20\r\n\r\n<state>", true,
         -9, "<state>", true, "VEXA response: <state>\n"},
        {"hang-up after line 1", "Content-type: text/xml\r\n", true, -1, "", true, ""},
        {"hang-up before anything", "", true, -1, "", true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Socket_pair pair;
        VEXA_api api = record_on(pair, 1);
        pair.send(c.bytes);
        if (c.hang_up)
            pair.close_unit();
        char buffer[MAX_COMMAND];
        // Old text in the buffer proves that an empty body is terminated too: without a NUL at the
        // start, "stale" would pass for the answer.
        strcpy(buffer, "stale");
        int result;
        std::string echo =
            capture_stderr([&] { result = next_api_response(&api, buffer, sizeof buffer); });
        EXPECT_EQ(result, c.result);
        // The buffer has a defined content only once the body stage is reached; for the header
        // failures the `body` column is a mere placeholder.
        if (c.result == 0 || c.result == -9) {
            EXPECT_EQ(std::string(buffer), c.body);
        }
        EXPECT_EQ(echo, c.echo);
        // `pair.client` keeps the old number, so it serves as the expected value while the
        // connection lives; a connection given up is marked by -1 in the record.
        EXPECT_EQ(api.control_socket, c.closed ? -1 : pair.client);
        // Whether the descriptor was really closed, and not just forgotten, is asked only while
        // the unit's end is still open.
        if (!c.hang_up) {
            EXPECT_EQ(pair.client_was_closed(), c.closed);
        }
    }
}

TEST(NextApiResponse, EchoIsOffWithoutPrintResponses)
{
    Socket_pair pair;
    VEXA_api api = record_on(pair, 0);
    // Both messages are queued before the first read, which must therefore stop exactly at the end
    // of its own body. The second one announces 9 bytes but brings 3, and the hang-up turns the
    // wait for the other 6 into -9.
    pair.send(framed("<ok/>") + "Content-type: text/xml\r\nContent-length: 9\r\n\r\n<st");
    pair.close_unit();
    char buffer[MAX_COMMAND];
    std::string echo = capture_stderr([&] {
        EXPECT_EQ(next_api_response(&api, buffer, sizeof buffer), 0);
        EXPECT_EQ(next_api_response(&api, buffer, sizeof buffer), -9);
    });
    EXPECT_EQ(echo, "");
}

// Bodies longer than the buffer keep size - 1 bytes; the rest is read and thrown
// away so that the next message is read in step.
TEST(NextApiResponse, OverlongBodyKeepsTheStartAndStaysInStep)
{
    // One byte is always reserved for the terminator. A body of 10000 in a buffer of `MAX_COMMAND`
    // loses its last byte and gives -10, while 9999 just fits and gives 0. With 12345 bytes and a
    // buffer of 100, 99 are kept and 12246 thrown away. A buffer of 1 keeps nothing but the NUL.
    struct Case {
        int body_length;
        int buffer_size;
    } cases[] = {
        {10000, MAX_COMMAND}, {9999, MAX_COMMAND}, {20001, MAX_COMMAND}, {12345, 100}, {1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.body_length);
        std::string body;
        // The running alphabet makes a shifted or wrongly joined body differ from the expected
        // start, which a single repeated letter would hide.
        for (int i = 0; i < c.body_length; i++)
            body.push_back(static_cast<char>('a' + i % 26));
        Socket_pair pair;
        VEXA_api api = record_on(pair, 0);
        pair.send(framed(body) + framed("<ok/>"));
        // The 16 extra bytes are guards: the function is told only `buffer_size`, so the byte at
        // that index must still be '#' afterwards.
        std::vector<char> buffer(static_cast<size_t>(c.buffer_size) + 16, '#');
        int result = next_api_response(&api, buffer.data(), c.buffer_size);
        int kept = std::min(c.body_length, c.buffer_size - 1);
        EXPECT_EQ(result, kept == c.body_length ? 0 : -10);
        EXPECT_EQ(std::string(buffer.data()), body.substr(0, static_cast<size_t>(kept)));
        EXPECT_EQ(buffer[static_cast<size_t>(c.buffer_size)], '#');  // nothing past the end
        EXPECT_EQ(api.control_socket, pair.client);
        char next[MAX_COMMAND];
        // This succeeds only if exactly the surplus was discarded. One byte too few or too many
        // would leave the reader off the start of the next header.
        EXPECT_EQ(next_api_response(&api, next, sizeof next), 0);
        EXPECT_STREQ(next, "<ok/>");
    }
}

TEST(NextApiResponse, OverlongBodyEchoesWhatWasKept)
{
    Socket_pair pair;
    VEXA_api api = record_on(pair, 1);
    pair.send(framed(std::string(10000, 'z')));
    char buffer[MAX_COMMAND];
    int result;
    std::string echo =
        capture_stderr([&] { result = next_api_response(&api, buffer, sizeof buffer); });
    // Truncation is reported but is not a framing error, so the echo still appears, holding the
    // 9999 kept bytes and not the 10000 sent.
    EXPECT_EQ(result, -10);
    EXPECT_EQ(echo, "VEXA response: " + std::string(9999, 'z') + "\n");
}

// A unit that announces far more than it sends, then hangs up while the surplus is
// being thrown away: the start is kept and the result is still -10.
TEST(NextApiResponse, HugeLengthThenHangUpDuringDiscard)
{
    Socket_pair pair;
    VEXA_api api = record_on(pair, 0);
    // The length is the largest 32-bit `int`, so adding even 1 to it in that type would overflow.
    // Of the 15000 bytes sent, 9999 are kept and 5001 discarded before the hang-up is met. The
    // kept part was already complete by then, which is why the result is not -9.
    pair.send("Content-type: text/xml\r\nContent-length: 2147483647\r\n\r\n" +
              std::string(15000, 'q'));
    pair.close_unit();
    char buffer[MAX_COMMAND];
    EXPECT_EQ(next_api_response(&api, buffer, sizeof buffer), -10);
    EXPECT_EQ(strlen(buffer), 9999u);
}

// A body that trickles in byte by byte is assembled from many receives.
TEST(NextApiResponse, SlowUnitIsReadInFull)
{
    Socket_pair pair;
    VEXA_api api = record_on(pair, 0);
    std::string message = framed("<state><job id='a1'/></state>");
    // Sending has to run beside the reader, since the pauses between bytes are what force it
    // through many short receives. The thread uses `pair` and `message` by reference, so it must
    // be joined before either goes away.
    std::thread trickle([&] {
        for (char c : message) {
            pair.send(std::string(1, c));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    char buffer[MAX_COMMAND];
    // `EXPECT_EQ` lets the test go on after a failure, so the join is always reached; a fatal
    // assertion here would return with the thread still joinable and terminate the program.
    EXPECT_EQ(next_api_response(&api, buffer, sizeof buffer), 0);
    trickle.join();
    EXPECT_STREQ(buffer, "<state><job id='a1'/></state>");
}

// Garbage from a broken unit never reads or writes past a buffer: every message
// ends in one of the table's codes and the connection is given up.
TEST(NextApiResponse, GarbageEndsInAFramingError)
{
    // A fixed seed makes the rounds the same on every run. The state carries over from round to
    // round, so replaying a late round means running the earlier ones first.
    unsigned seed = 12345;
    for (int round = 0; round < 200; round++) {
        std::string bytes;
        int length = static_cast<int>(rand_r(&seed) % 400);
        for (int i = 0; i < length; i++) {
            char c = static_cast<char>(rand_r(&seed) % 256);
            // Besides the random bytes, about one in eight is forced to CR, so that header lines
            // often end early and the checks behind the line reader get exercised too.
            bytes.push_back(rand_r(&seed) % 8 == 0 ? '\r' : c);
        }
        Socket_pair pair;
        VEXA_api api = record_on(pair, 0);
        pair.send(bytes);
        // The hang-up ensures that a read wanting more bytes ends instead of blocking the test.
        pair.close_unit();
        char buffer[MAX_COMMAND];
        int result = next_api_response(&api, buffer, sizeof buffer);
        EXPECT_TRUE(result == -1 || result == -2 || result == -3 || result == -4 || result == -9)
            << "round " << round << " result " << result;
        EXPECT_EQ(api.control_socket, -1);
    }
}

// The unit hangs up in the middle of a body: -9, the record marked closed, and
// the next command ends the program.
TEST(NextApiResponse, HangUpMidBodyThenNextCommandEndsTheProgram)
{
    Socket_pair pair;
    VEXA_api api = record_on(pair, 0);
    // 100 bytes are announced and 11 arrive.
    pair.send("Content-type: text/xml\r\nContent-length: 100\r\n\r\n<state><job");
    pair.close_unit();
    char buffer[MAX_COMMAND];
    EXPECT_EQ(next_api_response(&api, buffer, sizeof buffer), -9);
    EXPECT_EQ(api.control_socket, -1);
    // The record now holds -1, so the next send fails right away and takes the same path as any
    // failed string send. It runs in a child because that path does not return.
    Child_outcome child = run_in_child([&] { vexa_cmdsend(&api, "<nop/>"); });
    EXPECT_TRUE(child.paused_in_die);
    EXPECT_EQ(child.err, "unexpected failure writing a string to the VEXA\n" + DIE_PAUSE);
}

// Handler that records what each event's child was, in arrival order.
std::vector<std::string> seen_events;
// Turns each event into "type:id", with an empty id when the attribute is missing. It copies the
// text and does not free the event. A failed `ASSERT` here leaves only the handler, not the test
// that caused the call.
void recording_handler(VEXA_api *, VEXA_resp *event)
{
    ASSERT_EQ(event->type, VEXA_RESP_EVENT);
    ASSERT_EQ(event->n_children, 1);
    const char *id = vexa_attribute_value(&event->children[0], "id");
    seen_events.push_back(std::to_string(event->children[0].type) + ":" + (id ? id : ""));
}

TEST(NextNonEvent, EventsBeforeTheAnswerGoToTheHandlerInOrder)
{
    Socket_pair pair;
    VEXA_api api = record_on(pair, 0);
    api.event_handler = recording_handler;
    seen_events.clear();
    pair.send(framed_event("<alarm id='first'/>") + framed_event("<l1_message id='second'/>") +
              framed("<ok/>"));
    // One call consumes all three queued messages: both events go to the handler, and the first
    // message that is not an event is returned. The caller then owns that tree and must free it.
    VEXA_resp *answer = vexa_next_non_event(&api);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->type, VEXA_RESP_OK);
    vexa_free_resp(answer);
    EXPECT_EQ(seen_events,
              (std::vector<std::string>{std::to_string(VEXA_RESP_ALARM) + ":first",
                                        std::to_string(VEXA_RESP_L1_MESSAGE) + ":second"}));
}

TEST(NextNonEvent, NoAnswerOnAnyReadFailure)
{
    // A null answer does not say whether the connection survived. After an over-long answer the
    // surplus has been read away and the socket stays usable; after a framing error or a hang-up
    // it is -1. Callers that want to go on must look at `control_socket`.
    struct Case {
        const char *what;
        std::string bytes;
        bool still_open;
    } cases[] = {
        {"framing error", "garbage\r\n\r\n", false},
        {"hang-up", "", false},
        {"over-long answer", framed(std::string(10000, 'x')), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Socket_pair pair;
        VEXA_api api = record_on(pair, 0);
        pair.send(c.bytes);
        if (!c.still_open)
            pair.close_unit();
        EXPECT_EQ(vexa_next_non_event(&api), nullptr);
        EXPECT_EQ(api.control_socket, c.still_open ? pair.client : -1);
    }
}

TEST(NextNonEvent, EventWithoutHandlerStopsTheProgram)
{
    Socket_pair pair;
    VEXA_api api = record_on(pair, 0);
    // Replaces the silent handler set by `record_on`. The handler is required as soon as an event
    // arrives, and a null one is not taken to mean that events may be dropped.
    api.event_handler = nullptr;
    pair.send(framed_event("<alarm/>"));
    Child_outcome child = run_in_child([&] { vexa_next_non_event(&api); });
    EXPECT_TRUE(child.signalled);
    EXPECT_EQ(child.err.rfind(assertion_report("api->event_handler", "vexa_apilib"), 0), 0u)
        << child.err;
}

TEST(CheckApiResponse, ComparesTheAnswerType)
{
    // A wrong answer type gives 1 when the caller passes no tree pointer, and -2 plus the tree
    // when it does. A failed read gives -1 either way. A match gives 0 and hands nothing over.
    struct Case {
        std::string answer;
        bool want_tree;
        int result;
        bool tree_handed_over;
    } cases[] = {
        {framed("<ok/>"), false, 0, false},
        {framed("<ok/>"), true, 0, false},
        {framed("<error>no such job</error>"), false, 1, false},
        {framed("<error>no such job</error>"), true, -2, true},
        {"", false, -1, false},
        {"", true, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer + (c.want_tree ? " with tree" : ""));
        Socket_pair pair;
        VEXA_api api = record_on(pair, 0);
        pair.send(c.answer);
        if (c.answer.empty())
            pair.close_unit();
        // Any non-null value will do here, as it is never dereferenced: finding null after a
        // failed read proves that the function itself cleared the pointer.
        VEXA_resp *tree = reinterpret_cast<VEXA_resp *>(&pair);  // a sentinel
        int result = check_api_response(&api, VEXA_RESP_OK, c.want_tree ? &tree : nullptr);
        EXPECT_EQ(result, c.result);
        if (c.tree_handed_over) {
            ASSERT_NE(tree, nullptr);
            EXPECT_EQ(tree->type, VEXA_RESP_ERROR);
            EXPECT_STREQ(tree->text, "no such job");
            // With -2 the ownership of the tree passes to the caller, which has to free it.
            vexa_free_resp(tree);
        } else if (c.want_tree && c.result == -1) {
            EXPECT_EQ(tree, nullptr);
        }
    }
}

TEST(SingleArgOkResponse, SendsTheFormattedCommandAndWantsOk)
{
    // Unlike `check_api_response`, every outcome but `<ok/>` folds into -1, be it an error,
    // another type or no answer at all. An event ahead of the answer is skipped and does not count
    // as one.
    struct Case {
        std::string answer;
        int result;
    } cases[] = {
        {framed("<ok/>"), 0},
        {framed("<error/>"), -1},
        {framed_event("<alarm/>") + framed("<ok/>"), 0},
        {framed("<job id='x'/>"), -1},
        {"", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        Socket_pair pair;
        VEXA_api api = record_on(pair, 0);
        // The answer is queued before the command goes out; the socket holds it until the library
        // reads, so one thread can play both sides.
        pair.send(c.answer);
        // Only the unit's sending side ends here. With the unit closed altogether the command
        // could not be sent, and the program would end in `die` before the missing answer was
        // noticed.
        if (c.answer.empty())
            pair.stop_sending();
        EXPECT_EQ(single_arg_ok_response(&api, "<delete><job id='%s'/></delete>", "ldmo137"),
                  c.result);
        EXPECT_EQ(pair.received(), framed("<delete><job id='ldmo137'/></delete>"));
    }
}

TEST(SingleArgOkResponse, CommandIsCutAt9999Characters)
{
    Socket_pair pair;
    VEXA_api api = record_on(pair, 0);
    pair.send(framed("<ok/>"));
    std::string arg(20000, 'k');
    EXPECT_EQ(single_arg_ok_response(&api, "<a %s/>", arg.c_str()), 0);
    // "<a " takes 3 characters, so 9996 of the 20000 letters fit into 9999 and the closing "/>" is
    // lost. The announced length is that of the cut text, which keeps the framing consistent.
    EXPECT_EQ(pair.received(), framed("<a " + std::string(9996, 'k')));
}

TEST(RecvJobId, CopiesTheIdOfAJobAnswer)
{
    // An id of 25 letters is cut to 19 plus the NUL. A job without an id still counts as success
    // and leaves an empty string, so 0 alone does not promise a usable id. On failure the caller's
    // buffer is not touched.
    struct Case {
        std::string answer;
        int result;
        std::string id;
    } cases[] = {
        {framed("<job id='ldmo137'/>"), 0, "ldmo137"},
        {framed("<job owner='me' id='abcdefghijklmnopqrstuvwxy'/>"), 0, "abcdefghijklmnopqrs"},
        {framed("<job owner='me'/>"), 0, ""},
        {framed_event("<alarm/>") + framed("<job id='j2'/>"), 0, "j2"},
        {framed("<error>refused</error>"), -2, "untouched"},
        {"", -1, "untouched"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        Socket_pair pair;
        VEXA_api api = record_on(pair, 0);
        pair.send(c.answer);
        if (c.answer.empty())
            pair.close_unit();
        // 20 bytes are what `recv_job_id` may use; the 8 behind them are guards.
        char id[20 + 8];
        memset(id, '#', sizeof id);
        strcpy(id, "untouched");
        EXPECT_EQ(recv_job_id(&api, id), c.result);
        EXPECT_EQ(std::string(id), c.id);
        EXPECT_EQ(id[20], '#');  // never past the 20-byte buffer
    }
}

TEST(Cmdsend, SendsTheTextAndReturnsTheAnswer)
{
    Socket_pair pair;
    VEXA_api api = record_on(pair, 1);
    pair.send(framed("<state><job id='ldmo137'/></state>"));
    VEXA_resp *answer = nullptr;
    // Covers the whole round trip in one capture, so the comparison below also pins that the
    // command is echoed before its response.
    std::string echo =
        capture_stderr([&] { answer = vexa_cmdsend(&api, "<query><job id='ldmo137'/></query>"); });
    // Fatal on purpose, because the next line dereferences the pointer.
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->type, VEXA_RESP_STATE);
    vexa_free_resp(answer);
    EXPECT_EQ(pair.received(), framed("<query><job id='ldmo137'/></query>"));
    EXPECT_EQ(echo, "VEXA command: <query><job id='ldmo137'/></query>\n"
                    "VEXA response: <state><job id='ldmo137'/></state>\n");
}

// Missing arguments are broken invariants, reported under the library's name.
TEST(FramingInvariants, MissingArgumentsStopTheProgram)
{
    // Static, so that the lambdas can use them without a capture. The zeroed record holds
    // descriptor 0, so each check has to fire before anything is sent or read.
    static VEXA_api api{};
    static char buffer[16];
    // `check` is the text of the asserted expression, so renaming a parameter in the library
    // changes what is expected here. A missing command text is reported as `command` by
    // `api_write` but as `string` by `vexa_cmdsend`.
    struct Case {
        const char *check;
        std::function<void()> call;
    } cases[] = {
        {"string", [] { string_write(0, nullptr); }},
        {"api", [] { api_write(nullptr, "<nop/>"); }},
        {"command", [] { api_write(&api, nullptr); }},
        {"type", [] { api_write_non_xml(0, nullptr, "x", 1); }},
        {"data", [] { api_write_non_xml(0, "binary/file", nullptr, 1); }},
        {"api", [] { next_api_response(nullptr, buffer, sizeof buffer); }},
        {"response", [] { next_api_response(&api, nullptr, 10); }},
        {"api", [] { single_arg_ok_response(nullptr, "%s", ""); }},
        {"template", [] { single_arg_ok_response(&api, nullptr, ""); }},
        {"arg", [] { single_arg_ok_response(&api, "%s", nullptr); }},
        {"api", [] { recv_job_id(nullptr, buffer); }},
        {"id", [] { recv_job_id(&api, nullptr); }},
        {"api", [] { vexa_cmdsend(nullptr, "<nop/>"); }},
        {"string", [] { vexa_cmdsend(&api, nullptr); }},
    };
    for (const Case &c : cases) {
        // Each call ends its process, so each row gets a child of its own.
        Child_outcome child = run_in_child(c.call);
        EXPECT_TRUE(child.signalled) << c.check;
        EXPECT_EQ(child.err.rfind(assertion_report(c.check, "vexa_apilib"), 0), 0u) << child.err;
    }
}

}  // namespace
