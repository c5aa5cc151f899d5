// SPDX-License-Identifier: BSD-2-Clause
// What the library prints: each text in one write of its stream (counted on a socket
// that keeps every write a message of its own), however long, and the unit's text
// shown safely, byte by byte.
#include "vexa_internal.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// The writes `print` makes on the error stream, one message each.
std::vector<std::string> writes_to_stderr(const std::function<void()> &print)
{
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair), 0);
    int room = 1 << 20;
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    setsockopt(pair[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    fflush(stderr);
    int saved = dup(STDERR_FILENO);
    dup2(pair[1], STDERR_FILENO);
    print();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(pair[1]);
    std::vector<std::string> writes;
    std::string buffer(1 << 20, '\0');
    ssize_t n;
    while ((n = recv(pair[0], buffer.data(), buffer.size(), 0)) > 0)
        writes.emplace_back(buffer.data(), static_cast<size_t>(n));
    close(pair[0]);
    return writes;
}

VEXA_api printing_record()
{
    VEXA_api api{};
    api.control_socket = -1;
    api.event_handler = vexa_event_handler;
    return api;
}

TEST(OneWrite, AnEventsTimestampAndPrintoutGoOutTogether)
{
    VEXA_resp *event = vexa_parse(
        "<event><alarm span='pcm1A' kind='los' severity='major' state='raised'/></event>");
    VEXA_api api = printing_record();
    std::vector<std::string> writes = writes_to_stderr([&] { vexa_event_handler(&api, event); });
    vexa_free_resp(event);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].substr(25),
              "event: alarm: span=pcm1A kind=los severity=major state=raised \n");
}

TEST(OneWrite, ATreeOfSeveralLinesGoesOutAtOnce)
{
    VEXA_resp *tree = vexa_parse("<state><resource name='board'><attribute name='a' value='1'/>"
                                 "<attribute name='b' value='2'/></resource></state>");
    std::vector<std::string> writes = writes_to_stderr([&] { vexa_print_tree(tree); });
    vexa_free_resp(tree);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], "state:   resource: board    attribute: name=a value=1 \n"
                         "    attribute: name=b value=2 \n\n\n");
}

TEST(OneWrite, TheEchoOfAnAnswerLongerThanAnyBuffer)
{
    std::string answer = "<state>" + std::string(200000, 'x') + "</state>";
    std::vector<std::string> writes =
        writes_to_stderr([&] { echo_to_error_stream(VEXA_DIAG_RESPONSE, answer.c_str()); });
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], "VEXA response: " + answer + "\n");
}

TEST(OneWrite, APrintOfAnyLength)
{
    for (size_t length : {0u, 1u, 255u, 256u, 257u, 8191u, 8192u, 70000u}) {
        std::string text(length, 'y');
        std::vector<std::string> writes =
            writes_to_stderr([&] { vexa_print(stderr, "%s|%d\n", text.c_str(), 7); });
        ASSERT_EQ(writes.size(), 1u) << length;
        EXPECT_EQ(writes[0], text + "|7\n") << length;
    }
}

TEST(ShownSafely, EveryKindOfByte)
{
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain ASCII ~!@#$%^&*()_+{}[]", "plain ASCII ~!@#$%^&*()_+{}[]"},
        {"a\tb", "a\tb"},
        {"a\nb", "a\nb"},
        {"a\r\nb", "a\r\nb"},
        {"a\rb", "a.b"},
        {"a\r\r\nb", "a.\r\nb"},
        {"a\r", "a."},
        {"\x1b[31mred\x1b[0m", ".[31mred.[0m"},
        {"bell\a", "bell."},
        {"\x01\x08\x0b\x0c\x1f", "....."},
        {"\x7f", "."},
        {"caf\xc3\xa9", "caf.."},
        {"\x80\x9b\xff", "..."},
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        vexa_show_safely(text.data());
        EXPECT_EQ(text, c.shown) << c.text;
        std::vector<std::string> writes =
            writes_to_stderr([&] { vexa_print_unit_text(stderr, "[%s]\n", c.text.c_str()); });
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0], "[" + c.shown + "]\n") << c.text;
    }
}

TEST(ShownSafely, TheEventPrinterAndTheEchoOfAnswers)
{
    VEXA_resp *event = vexa_parse("<event><alarm span='\x1b]0;owned\a' kind='l\xc3\xa9'/></event>");
    VEXA_api api = printing_record();
    std::vector<std::string> writes = writes_to_stderr([&] { vexa_event_handler(&api, event); });
    vexa_free_resp(event);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].substr(25), "event: alarm: span=.]0;owned. kind=l.. \n");

    writes = writes_to_stderr([] { echo_to_error_stream(VEXA_DIAG_RESPONSE, "<ok a='\x1b'/>"); });
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], "VEXA response: <ok a='.'/>\n");
    // A command is the program's own text, echoed as it is.
    writes =
        writes_to_stderr([] { echo_to_error_stream(VEXA_DIAG_COMMAND, "<nop a='\xc3\xa9'/>"); });
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0], "VEXA command: <nop a='\xc3\xa9'/>\n");
}

}  // namespace
