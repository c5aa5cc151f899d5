// SPDX-License-Identifier: BSD-2-Clause
// The simulator's framing: messages taken from a byte stream however it is cut up,
// and refusal of streams that cannot be followed.

#include <gtest/gtest.h>

#include <memory>

#include "unit/framing.h"
#include "unit/byte_budget.h"

namespace {

// Checks how messages are written to and read from a byte stream. A frame is a type line, a length
// line, an empty line and the body. Bytes are fed into a reader, which is then asked for one
// message at a time and answers with a message, a need for more bytes, a refused upload or a
// broken stream. Readers may share an upload budget through a pointer; an upload is charged to it
// from its headers until the message is handed on or the reader goes away.
std::vector<Framed_message> read_all(Frame_reader &reader, Frame_status &last)
{
    std::vector<Framed_message> out;
    Framed_message m;
    // The status that ends the loop stays in last, so the caller can tell a stream that waits from
    // one that broke.
    while ((last = frame_reader_next(reader, m)) == Frame_status::message)
        out.push_back(m);
    return out;
}

}  // namespace

TEST(SimFraming, WritesTheHeaderLines)
{
    EXPECT_EQ(frame_message("text/xml", "<ok/>"),
              "Content-type: text/xml\r\nContent-length: 5\r\n\r\n<ok/>");
    // A message without a body still needs the empty line, because that is what ends its headers.
    EXPECT_EQ(frame_message("text/plain", ""),
              "Content-type: text/plain\r\nContent-length: 0\r\n\r\n");
}

TEST(SimFraming, ReadsMessagesFedByteByByte)
{
    // The binary body holds a zero byte and a line break, so the reader must go by the length and
    // not look for an end mark. The explicit 4 keeps the string from stopping at the zero byte.
    std::string stream = frame_message("text/xml", "<nop/>") +
                         frame_message("binary/filesystem", std::string("\0\r\n\x7f", 4)) +
                         frame_message("text/xml", "");
    Frame_reader reader;
    std::vector<Framed_message> got;
    Frame_status last = Frame_status::need_more;
    for (char c : stream) {
        frame_reader_feed(reader, &c, 1);
        // Draining after each byte puts a possible cut at every position, inside the header lines
        // as well as in the bodies.
        auto more = read_all(reader, last);
        got.insert(got.end(), more.begin(), more.end());
        ASSERT_NE(last, Frame_status::broken) << reader.error;
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].type, "text/xml");
    EXPECT_EQ(got[0].body, "<nop/>");
    EXPECT_EQ(got[1].type, "binary/filesystem");
    EXPECT_EQ(got[1].body, std::string("\0\r\n\x7f", 4));
    EXPECT_EQ(got[2].body, "");
    // The last message has no body and is complete at its empty line, so no bytes may remain.
    EXPECT_TRUE(reader.buffer.empty());
}

TEST(SimFraming, WaitsForTheWholeBody)
{
    Frame_reader reader;
    std::string m = frame_message("text/xml", "<query/>");
    // One byte is held back: the headers are complete, but a partial body must not be handed out.
    frame_reader_feed(reader, m.data(), m.size() - 1);
    Framed_message out;
    EXPECT_EQ(frame_reader_next(reader, out), Frame_status::need_more);
    frame_reader_feed(reader, m.data() + m.size() - 1, 1);
    EXPECT_EQ(frame_reader_next(reader, out), Frame_status::message);
    EXPECT_EQ(out.body, "<query/>");
}

TEST(SimFraming, BreaksOnStreamsThatCannotBeFollowed)
{
    struct Case {
        std::string bytes;
        const char *why;
    };
    // Header names must match in case and order. Some streams break before their headers end: an
    // overlong first line needs no line break to be refused, and a command's excessive length is
    // refused without waiting for the empty line.
    const Case cases[] = {
        {"content-type: text/xml\r\nContent-length: 1\r\n\r\nx", "Content-type"},
        {"Content-type: text/xml\r\nContent-Length: 1\r\n\r\nx", "Content-length"},
        {"Content-type: text/xml\r\nContent-length: abc\r\n\r\n", "Content-length"},
        {"Content-type: text/xml\r\nContent-length: -5\r\n\r\n", "Content-length"},
        {"Content-type: text/xml\r\nContent-length: 1\r\nX\r\nx", "empty line"},
        {"Content-type: text/xml\r\nContent-length: 2000000\r\n\r\n", "too long"},
        {"Content-type: " + std::string(300, 'x'), "too long"},
        {"GET / HTTP/1.0\r\n", "Content-type"},
        {"Content-type: text/xml\r\n\r\n", "Content-length"},
        {"Content-type: text/xml\r\nContent-length: 2000000\r\n", "too long"},
    };
    for (const auto &c : cases) {
        Frame_reader reader;
        frame_reader_feed(reader, c.bytes.data(), c.bytes.size());
        Framed_message out;
        EXPECT_EQ(frame_reader_next(reader, out), Frame_status::broken) << c.bytes;
        EXPECT_NE(reader.error.find(c.why), std::string::npos) << reader.error;
    }
}

TEST(SimFraming, AcceptsUploadsLargerThanCommands)
{
    // The same length breaks the stream when the type is text/xml; the type decides which limit
    // holds.
    std::string body(2000000, 'u');
    std::string m = frame_message("binary/filesystem", body);
    Frame_reader reader;
    frame_reader_feed(reader, m.data(), m.size());
    Framed_message out;
    ASSERT_EQ(frame_reader_next(reader, out), Frame_status::message) << reader.error;
    EXPECT_EQ(out.body.size(), body.size());
}

namespace {

std::string upload_header(size_t length)
{
    // Only the headers are built, so a test can announce a length and send the body later, in part
    // or not at all.
    return "Content-type: binary/filesystem\r\nContent-length: " + std::to_string(length) +
           "\r\n\r\n";
}

Frame_status feed_and_next(Frame_reader &reader, const std::string &bytes, Framed_message &out)
{
    // At most one message is taken per call. Others that are already complete stay in the reader
    // until the next call.
    frame_reader_feed(reader, bytes.data(), bytes.size());
    return frame_reader_next(reader, out);
}

}  // namespace

TEST(SimFraming, BoundsUploadsUnderWayOnAllConnections)
{
    Arrival_budgets budgets;
    Byte_budget &budget = budgets.uploads;
    budget.limit = 100;
    auto first = std::make_unique<Frame_reader>();  // a connection that will end
    Frame_reader second, third;
    for (Frame_reader *r : {first.get(), &second, &third})
        r->budgets = &budgets;
    Framed_message out;
    // the first holds 60 from its headers on, though its body has not arrived
    EXPECT_EQ(feed_and_next(*first, upload_header(60) + "part", out), Frame_status::need_more);
    EXPECT_EQ(budget.held, 60u);
    // 50 more would pass the bound: refused at once, its body thrown away as it comes
    EXPECT_EQ(feed_and_next(second, upload_header(50) + std::string(20, 'x'), out),
              Frame_status::refused);
    EXPECT_EQ(out.type, "binary/filesystem");
    EXPECT_NE(second.error.find("at most 100 bytes"), std::string::npos) << second.error;
    EXPECT_EQ(
        feed_and_next(second, std::string(30, 'x') + frame_message("text/xml", "<nop/>"), out),
        Frame_status::message);
    EXPECT_EQ(out.body, "<nop/>") << "the stream stays in step";
    // 40 fits beside the 60; commands take nothing from the bound
    std::string forty(40, 'f');
    EXPECT_EQ(feed_and_next(second, upload_header(40) + forty, out), Frame_status::message);
    EXPECT_EQ(out.body, forty);
    EXPECT_EQ(budget.held, 60u) << "given back once handed on";
    EXPECT_EQ(feed_and_next(third, frame_message("text/xml", std::string(500, ' ')), out),
              Frame_status::message);
    // a connection that ends in the middle of an upload gives its share back
    first.reset();
    EXPECT_EQ(budget.held, 0u);
    EXPECT_EQ(feed_and_next(third, upload_header(100) + std::string(100, 'u'), out),
              Frame_status::message);
    EXPECT_EQ(budget.held, 0u);
}

TEST(SimFraming, RefusesUploadsLargerThanTheUnitTakes)
{
    // A larger upload gets an answer instead of a closed connection: refused at once,
    // nothing taken from the bound, its body thrown away as it comes; the stream stays
    // in step. Up to the limit an upload is taken (here: it waits for its body).
    struct Case {
        std::string type;
        size_t length;
        Frame_status status;
    } cases[] = {
        {"binary/filesystem", max_upload_body + 1, Frame_status::refused},
        {"binary/file", max_upload_body + 1, Frame_status::refused},
        {"binary/file", 999999999999, Frame_status::refused},
        {"binary/filesystem", max_upload_body, Frame_status::need_more},
        {"binary/file", max_upload_body, Frame_status::need_more},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type + " of " + std::to_string(c.length));
        Arrival_budgets budgets;
        Byte_budget &budget = budgets.uploads;
        Frame_reader reader;
        reader.budgets = &budgets;
        Framed_message out;
        std::string header = "Content-type: " + c.type +
                             "\r\nContent-length: " + std::to_string(c.length) + "\r\n\r\n";
        ASSERT_EQ(feed_and_next(reader, header + std::string(1000, 'x'), out), c.status)
            << reader.error;
        if (c.status != Frame_status::refused) {
            EXPECT_EQ(budget.held, c.length);
            continue;
        }
        EXPECT_EQ(out.type, c.type);
        EXPECT_EQ(reader.error,
                  "upload of " + std::to_string(c.length) +
                      " bytes refused: the unit takes uploads of at most 134217728 bytes");
        EXPECT_EQ(budget.held, 0u);
        EXPECT_EQ(reader.skipping, c.length - 1000);
        if (c.length > max_upload_body + 1)
            continue;
        // the rest of the body, in pieces, then the next command
        std::string rest(c.length - 1000, 'y');
        size_t fed = 0;
        for (; rest.size() - fed > 65536; fed += 65536)
            ASSERT_EQ(feed_and_next(reader, rest.substr(fed, 65536), out), Frame_status::need_more);
        std::string tail = rest.substr(fed) + frame_message("text/xml", "<nop/>");
        ASSERT_EQ(feed_and_next(reader, tail, out), Frame_status::message) << reader.error;
        EXPECT_EQ(out.body, "<nop/>");
        EXPECT_TRUE(reader.buffer.empty());
    }
}

TEST(SimByteBudget, TakesUpToItsLimitAndGivesBack)
{
    // (take or give back, bytes, taken, held after)
    struct Step {
        bool take;
        size_t bytes;
        bool taken;
        size_t held;
    } steps[] = {
        {true, 60, true, 60},  {true, 41, false, 60},  {true, 40, true, 100}, {true, 1, false, 100},
        {true, 0, true, 100},  {false, 60, true, 40},  {true, 60, true, 100}, {false, 100, true, 0},
        {true, 101, false, 0}, {true, 100, true, 100},
    };
    Byte_budget budget{100};
    for (const auto &s : steps) {
        SCOPED_TRACE((s.take ? "take " : "give back ") + std::to_string(s.bytes));
        if (s.take)
            EXPECT_EQ(byte_budget_take(budget, s.bytes), s.taken);
        else
            byte_budget_give_back(budget, s.bytes);
        EXPECT_EQ(budget.held, s.held);
    }
}

namespace {

std::string command_header(size_t length)
{
    return "Content-type: text/xml\r\nContent-length: " + std::to_string(length) + "\r\n\r\n";
}

}  // namespace

TEST(SimFraming, BoundsCommandsUnderWayOnAllConnections)
{
    Arrival_budgets budgets;
    budgets.commands.limit = 100;
    budgets.uploads.limit = 10;
    auto first = std::make_unique<Frame_reader>();  // a connection that will end
    auto second = std::make_unique<Frame_reader>();
    Frame_reader third, fourth;
    for (Frame_reader *r : {first.get(), second.get(), &third, &fourth})
        r->budgets = &budgets;
    Framed_message out;
    // the first holds 60 from its headers on, though its body has not arrived
    EXPECT_EQ(feed_and_next(*first, command_header(60) + "<nop/>", out), Frame_status::need_more);
    EXPECT_EQ(budgets.commands.held, 60u);
    // uploads at their bound hold nothing back from commands, nor commands from uploads
    EXPECT_EQ(feed_and_next(fourth, upload_header(10) + "u", out), Frame_status::need_more);
    EXPECT_EQ(budgets.uploads.held, 10u);
    // 50 more would pass the bound: refused at once, the stream ends there
    EXPECT_EQ(feed_and_next(*second, command_header(50) + "<nop/>", out), Frame_status::no_room);
    EXPECT_EQ(second->error,
              "command of 50 bytes refused: commands under way on all connections may hold at "
              "most 100 bytes");
    second.reset();
    EXPECT_EQ(budgets.commands.held, 60u) << "a refused command holds nothing";
    // 40 fits beside the 60, and is given back once handed on
    std::string forty = "<nop/>" + std::string(34, ' ');
    EXPECT_EQ(feed_and_next(third, command_header(40) + forty, out), Frame_status::message);
    EXPECT_EQ(out.body, forty);
    EXPECT_EQ(budgets.commands.held, 60u);
    // the first's command completes: its 60 are given back
    EXPECT_EQ(feed_and_next(*first, std::string(54, ' '), out), Frame_status::message);
    EXPECT_EQ(out.body, "<nop/>" + std::string(54, ' '));
    EXPECT_EQ(budgets.commands.held, 0u);
    // a connection that ends in the middle of a command gives its share back
    EXPECT_EQ(feed_and_next(*first, command_header(100) + "<nop", out), Frame_status::need_more);
    EXPECT_EQ(budgets.commands.held, 100u);
    EXPECT_EQ(feed_and_next(third, command_header(1) + " ", out), Frame_status::no_room);
    first.reset();
    EXPECT_EQ(budgets.commands.held, 0u);
    EXPECT_EQ(budgets.uploads.held, 10u);
}

TEST(SimFraming, LetsTheRoomOfALargeMessageGo)
{
    // a command of the largest size, and an upload larger still, arriving in the pieces
    // a connection reads: once each is taken, the reader keeps no room for it
    for (const auto &[type, length] :
         {std::pair{"text/xml", max_xml_body}, std::pair{"binary/filesystem", size_t(4000000)}}) {
        SCOPED_TRACE(type);
        Arrival_budgets budgets;
        Frame_reader reader;
        reader.budgets = &budgets;
        std::string stream =
            frame_message(type, std::string(length, ' ')) + frame_message("text/xml", "<nop/>");
        Framed_message out;
        std::vector<std::string> bodies;
        for (size_t fed = 0; fed < stream.size(); fed += 65536) {
            Frame_status status = feed_and_next(reader, stream.substr(fed, 65536), out);
            for (; status == Frame_status::message; status = frame_reader_next(reader, out))
                bodies.push_back(out.body);
            ASSERT_EQ(status, Frame_status::need_more) << reader.error;
            EXPECT_LE(reader.buffer.capacity(), stream.size() + 65536)
                << "never more than it needs";
        }
        ASSERT_EQ(bodies.size(), 2u);
        EXPECT_EQ(bodies[0].size(), length);
        EXPECT_EQ(bodies[1], "<nop/>");
        EXPECT_LE(reader.buffer.capacity(), 256u * 1024);
        EXPECT_EQ(budgets.commands.held + budgets.uploads.held, 0u);
    }
}
