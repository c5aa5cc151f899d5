// SPDX-License-Identifier: BSD-2-Clause
// Connecting to a scripted unit on a loopback address, learning the client address,
// goodbye, and the socket layer start-up.
#include "child_process.h"
#include "scripted_peer.h"
#include "vexa_internal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Text that follows the message of a program ending in die. Tests append it to the expected
// message because they compare a child's whole error output.
const std::string DIE_PAUSE = "Press ^c (or wait 30 seconds)\n";
const std::string SELF_QUERY = "<query><job id='self'/></query>";

// Checks the content type of each command on the way. EXPECT_EQ only records a failure, so the
// full list is still returned and the caller's comparison still shows which commands arrived.
std::vector<std::string> bodies(const std::vector<Received_command> &commands)
{
    std::vector<std::string> texts;
    for (const Received_command &c : commands) {
        EXPECT_EQ(c.type, "text/xml");
        texts.push_back(c.body);
    }
    return texts;
}

// Hangs up from the client side so that the unit's thread ends.
void hang_up(VEXA_api *api)
{
    // A connection that failed or was already given up has -1 here and is skipped, so a second
    // call does no harm. Call this before unit.finish(), which ends only once the socket is
    // closed.
    if (api->control_socket >= 0)
        close(api->control_socket);
    api->control_socket = -1;
}

// Serves only as a non-null value, so that a test can see vexa_connect put detector_callback back
// to null.
void ignore_detector(const char *, int) {}

TEST(Connect, VerboseConnectEchoesThreePairs)
{
    Loopback_unit unit(connect_steps("127.0.0.1", "ctl17"));
    VEXA_api api;
    int result;
    std::string err =
        capture_stderr([&] { result = vexa_connect(&api, unit.address().c_str(), 1); });
    ASSERT_EQ(result, 0);
    // The job id in the third command, ctl17, is taken from the answer to the second, so this text
    // also proves that the answer was read and reused.
    EXPECT_EQ(err, "VEXA command: <nop/>\n"
                   "VEXA response: <ok/>\n"
                   "VEXA command: <query><job id='self'/></query>\n"
                   "VEXA response: <state><job id='ctl17' owner='self'/></state>\n"
                   "VEXA command: <query><job id='ctl17'/></query>\n"
                   "VEXA response: <state><controller ip_addr='127.0.0.1'/></state>\n");
    EXPECT_STREQ(api.my_ip, "127.0.0.1");
    // EXPECT_EQ on two character pointers compares addresses, not text. A function returning a
    // copy of the address would fail here even with equal characters.
    EXPECT_EQ(vexa_my_ip_address(&api), api.my_ip);  // the record's own text
    EXPECT_EQ(api.failsafe, 0);
    EXPECT_EQ(api.print_commands, 1);
    EXPECT_EQ(api.print_responses, 1);
    EXPECT_EQ(api.event_handler, vexa_event_handler);
    EXPECT_EQ(api.detector_callback, nullptr);
    hang_up(&api);
    EXPECT_EQ(bodies(unit.finish()),
              (std::vector<std::string>{"<nop/>", SELF_QUERY, "<query><job id='ctl17'/></query>"}));
}

// Events during a quiet connect are handled silently: nothing at all is printed.
TEST(Connect, QuietConnectPrintsNothingEvenForEvents)
{
    std::vector<Unit_step> script = connect_steps("10.1.2.3", "j9");
    // Steps 1 and 2 answer the self query and the job query. With an event placed in front, the
    // connect has to read past it to reach the answer it needs.
    script[1].send = framed_event("<alarm span='pcm1A'/>") + script[1].send;
    script[2].send = framed_event("<tone name='5' length='80'/>") + script[2].send;
    Loopback_unit unit(script);
    VEXA_api api;
    api.failsafe = 1;  // left over from an earlier connection of the record
    api.detector_callback = ignore_detector;
    int result;
    std::string err =
        capture_stderr([&] { result = vexa_connect(&api, unit.address().c_str(), 0); });
    ASSERT_EQ(result, 0);
    EXPECT_EQ(err, "");
    EXPECT_STREQ(api.my_ip, "10.1.2.3");
    EXPECT_EQ(api.failsafe, 0);
    EXPECT_EQ(api.print_commands, 0);
    EXPECT_EQ(api.detector_callback, nullptr);
    // The default handler is in place only afterwards. Had it been active during the connect, it
    // would have printed the alarm and the tone, and the check for empty output would fail.
    EXPECT_EQ(api.event_handler, vexa_event_handler);
    hang_up(&api);
    EXPECT_EQ(unit.finish().size(), 3u);
}

TEST(Connect, FailsafeUnitGetsOnlyTheNop)
{
    for (int verbose : {0, 1}) {
        // The script has a single step. The failsafe notice arrives before the ok, so the flag is
        // already set when the nop completes, and neither query is sent.
        Loopback_unit unit(
            {{true, framed_event("<info reason='failsafe_mode'/>") + framed("<ok/>"), false}});
        VEXA_api api;
        int result;
        std::string err =
            capture_stderr([&] { result = vexa_connect(&api, unit.address().c_str(), verbose); });
        ASSERT_EQ(result, 0);
        EXPECT_EQ(api.failsafe, 1);
        // The address is learned from the answer to the third command. In failsafe mode that
        // command is not sent, so the text stays empty.
        EXPECT_STREQ(api.my_ip, "");
        if (verbose) {
            EXPECT_EQ(err, "VEXA command: <nop/>\n"
                           "VEXA response: <event><info reason='failsafe_mode'/></event>\n"
                           "VEXA response: <ok/>\n");
        } else {
            EXPECT_EQ(err, "");
        }
        hang_up(&api);
        EXPECT_EQ(bodies(unit.finish()), std::vector<std::string>{"<nop/>"});
    }
}

// The longest dotted address has 15 characters and needs 16 bytes with its terminating zero. The
// next test sends 16 characters, 255.255.255.2555, and expects the length check to stop the
// program, so the two together pin the limit.
TEST(Connect, AddressOfFifteenCharactersFits)
{
    Loopback_unit unit(connect_steps("255.255.255.255"));
    VEXA_api api;
    ASSERT_EQ(vexa_connect(&api, unit.address().c_str(), 0), 0);
    EXPECT_STREQ(api.my_ip, "255.255.255.255");
    hang_up(&api);
}

// Answers of the wrong shape during the connect are broken invariants.
TEST(Connect, AnswersOfTheWrongShapeStopTheProgram)
{
    // Here step is the index into connect_steps() of the answer to replace: 1 for the self query,
    // 2 for the job query. The field check is the source text of the assertion expected to fail,
    // so rewording an assertion in the library means changing it here too.
    struct Case {
        int step;
        std::string answer;
        std::string check;
    } cases[] = {
        {2, framed("<state><controller ip_addr='255.255.255.2555'/></state>"),
         "strlen(ip_addr) < sizeof(api->my_ip)"},
        {1, framed("<error>no such job</error>"), "resp && resp->type == VEXA_RESP_STATE"},
        {1, framed("<state><job id='a'/><job id='b'/></state>"),
         "resp->n_children == 1 && resp->children[0].type == VEXA_RESP_JOB"},
        {1, framed("<state><controller ip_addr='1.2.3.4'/></state>"),
         "resp->n_children == 1 && resp->children[0].type == VEXA_RESP_JOB"},
        {2, framed("<state><job id='a'/></state>"),
         "resp->n_children == 1 && resp->children[0].type == VEXA_RESP_CONTROLLER"},
        {2, framed("<ok/>"), "resp && resp->type == VEXA_RESP_STATE"},
        {2, "", "resp && resp->type == VEXA_RESP_STATE"},  // unit hangs up instead
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.check);
        std::vector<Unit_step> script = connect_steps();
        script[static_cast<size_t>(c.step)].send = c.answer;
        // An empty answer stands for a unit that closes the connection at this step instead of
        // replying.
        script[static_cast<size_t>(c.step)].close = c.answer.empty();
        Loopback_unit unit(script);
        std::string address = unit.address();
        // The failing assertion aborts the process, so the connect runs in a child and the test
        // program survives to look at the signal and the error output.
        Child_outcome child = run_in_child([&] {
            VEXA_api api;
            vexa_connect(&api, address.c_str(), 0);
        });
        EXPECT_TRUE(child.signalled);
        EXPECT_EQ(child.signal, SIGABRT);
        // Searching with rfind from position 0 can match only at the very start, so this is a
        // prefix test. Whatever follows the assertion report is allowed.
        EXPECT_EQ(child.err.rfind(assertion_report(c.check, "vexa_apilib"), 0), 0u) << child.err;
    }
}

TEST(Connect, NopNotAnsweredWithOkEndsTheProgram)
{
    // Covers an error answer and, for the empty string, a unit that hangs up. Both must end in the
    // same message.
    for (const std::string &answer : {framed("<error>busy</error>"), std::string()}) {
        Loopback_unit unit({{true, answer, answer.empty()}});
        std::string address = unit.address();
        Child_outcome child = run_in_child([&] {
            VEXA_api api;
            vexa_connect(&api, address.c_str(), 0);
        });
        // Unlike a wrongly shaped query answer, a failed nop ends through die, with a readable
        // message and a pause, and not through SIGABRT.
        EXPECT_TRUE(child.paused_in_die);
        EXPECT_EQ(child.err, "nop failed. Aborting.\n" + DIE_PAUSE);
    }
}

// A failed connect leaves no socket behind and the record marked unconnected.
TEST(Connect, FailuresGiveTheirCodesAndLeaveNoSocket)
{
    // The name under .invalid belongs to a domain reserved so that it never resolves, which gives
    // -118. An address that can be parsed but has nobody listening gives -1 instead.
    struct Case {
        std::string host;
        int result;
    } cases[] = {
        {"no-such-unit.invalid", -118},
        {"", -118},
        {unused_loopback_address(), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.host);
        VEXA_api api;
        api.control_socket = 1234;  // stale value from an earlier connection
        // New descriptors take the lowest free number. If this reads 7 and the connect leaked its
        // socket, the socket would hold 7 and the second reading would be higher. The reading must
        // therefore be taken right before the connect.
        int free_before = lowest_free_descriptor();
        std::string err;
        int result;
        err = capture_stderr([&] { result = vexa_connect(&api, c.host.c_str(), 1); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(api.control_socket, -1);
        EXPECT_EQ(lowest_free_descriptor(), free_before);
        EXPECT_EQ(err, "");  // nothing was sent, so nothing was echoed
    }
}

// With no descriptor left the socket cannot be made.
TEST(Connect, NoSocketGivesMinus128)
{
    Child_outcome child = run_in_child([] {
        // The limit is one above the highest number allowed. If 5 is the lowest free descriptor, 0
        // to 4 are in use and a limit of 5 forbids the next one, so creating a socket fails. The
        // limit holds for the whole process, hence the child.
        rlim_t limit = static_cast<rlim_t>(lowest_free_descriptor());
        struct rlimit rl = {limit, limit};
        setrlimit(RLIMIT_NOFILE, &rl);
        VEXA_api api;
        int result = vexa_connect(&api, "127.0.0.1", 0);
        // The child's variables are lost to the parent, so the result and the socket field travel
        // back as text on the error stream.
        fprintf(stderr, "%d %d", result, api.control_socket);
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.err, "-128 -1");
}

TEST(Bye, ResultFollowsTheAnswerAndTheSocketIsClosed)
{
    struct Case {
        std::string answer;
        int result;
    } cases[] = {
        {framed("<ok/>"), 0},
        {framed("<error>not now</error>"), -1},
        {framed_event("<alarm/>") + framed("<ok/>"), 0},
        {"", -1},  // the unit hangs up instead of answering
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        std::vector<Unit_step> script = connect_steps();
        // This is the fourth step, after the three of the connect, and it answers the goodbye.
        script.push_back({true, c.answer, c.answer.empty()});
        Loopback_unit unit(script);
        VEXA_api api;
        ASSERT_EQ(vexa_connect(&api, unit.address().c_str(), 0), 0);
        // The number is saved because vexa_bye sets the field to -1, and the descriptor itself is
        // examined afterwards.
        int socket = api.control_socket;
        struct stat before {};
        ASSERT_EQ(fstat(socket, &before), 0);
        int result;
        std::string err = capture_stderr([&] { result = vexa_bye(&api); });
        EXPECT_EQ(result, c.result);
        // An event before the answer is printed by the default handler.
        bool with_event = c.answer.find("<event>") != std::string::npos;
        // The default handler prints a 25-character timestamp before its line, and that part is
        // cut off because it changes. Output of 25 characters or fewer is compared whole, so stray
        // short text fails the test too.
        EXPECT_EQ(err.size() > 25 ? err.substr(25) : err, with_event ? "event: alarm: \n" : "");
        EXPECT_EQ(api.control_socket, -1);
        // Its descriptor was released: the number is free, or already taken by another
        // thread for something else.
        struct stat after {};
        EXPECT_TRUE(fstat(socket, &after) != 0 || after.st_ino != before.st_ino);
        std::vector<std::string> sent = bodies(unit.finish());  // ends: the socket is closed
        // Three commands of the connect and the goodbye. This must be an ASSERT, since reading
        // sent[3] from a shorter list would be out of bounds.
        ASSERT_EQ(sent.size(), 4u);
        EXPECT_EQ(sent[3], "<bye/>");
    }
}

TEST(Nop, OkAnswerAfterEvents)
{
    std::vector<Unit_step> script = connect_steps();
    // The notice comes with the answer to the nop sent after the connect, not during it. The
    // connect resets the failsafe flag, so the 1 checked below can only come from this event.
    script.push_back(
        {true, framed_event("<info reason='failsafe_mode'/>") + framed("<ok/>"), false});
    Loopback_unit unit(script);
    VEXA_api api;
    ASSERT_EQ(vexa_connect(&api, unit.address().c_str(), 0), 0);
    std::string err = capture_stderr([&] { vexa_nop(&api); });
    EXPECT_EQ(err, "");
    EXPECT_EQ(api.failsafe, 1);  // the default handler also handles the failsafe notice
    hang_up(&api);
    EXPECT_EQ(bodies(unit.finish()).back(), "<nop/>");
}

TEST(ConnectionInvariants, MissingRecordStopsTheProgram)
{
    // The calls need one child each, because the first failing assertion ends its process. In all
    // five the failing check is the record pointer itself, reported as "api".
    std::function<void()> calls[] = {
        [] { vexa_connect(nullptr, "localhost", 0); },
        [] { vexa_my_ip_address(nullptr); },
        [] { vexa_bye(nullptr); },
        [] { vexa_nop(nullptr); },
        [] { my_ip_address(nullptr); },
    };
    for (const auto &call : calls) {
        Child_outcome child = run_in_child(call);
        EXPECT_TRUE(child.signalled);
        EXPECT_EQ(child.err.rfind(assertion_report("api", "vexa_apilib"), 0), 0u) << child.err;
    }
}

// After start-up a write to a pipe nobody reads fails with an error instead of
// killing the program, so that the program's own message can appear.
TEST(Startup, WritesToAClosedPipeFailInsteadOfKilling)
{
    // Signal handling belongs to the whole process, so the start-up runs in a child and leaves the
    // test program's own handling unchanged.
    Child_outcome child = run_in_child([] {
        win32_specific_startup();
        int fds[2];
        if (pipe(fds) != 0)
            _exit(3);
        // With the read end closed the pipe has no reader. By default the write would raise
        // SIGPIPE and kill the child, and then neither the exit check nor the printed text would
        // match.
        close(fds[0]);
        long written = write(fds[1], "x", 1);
        fprintf(stderr, "%ld %s", written, errno == EPIPE ? "EPIPE" : "other");
    });
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.err, "-1 EPIPE");
}

}  // namespace
