// The simulator's framing: messages taken from a byte stream however it is cut up,
// and refusal of streams that cannot be followed.

#include <gtest/gtest.h>

#include "framing.h"

namespace {

// Feeds bytes to a Frame_reader and checks the messages, states and errors that come out. Bytes go
// in with frame_reader_feed, and frame_reader_next is then called until it gives something other
// than a message; read_all runs that loop and passes back the state that ended it. Good streams
// are built with frame_message, whose exact output is checked on its own, while the broken ones
// are written out by hand.
std::vector<Framed_message> read_all(Frame_reader &reader, Frame_status &last)
{
    std::vector<Framed_message> out;
    Framed_message m;
    while ((last = frame_reader_next(reader, m)) == Frame_status::message)
        out.push_back(m);
    return out;
}

}  // namespace

TEST(SimFraming, WritesTheHeaderLines)
{
    EXPECT_EQ(frame_message("text/xml", "<ok/>"),
              "Content-type: text/xml\r\nContent-length: 5\r\n\r\n<ok/>");
    EXPECT_EQ(frame_message("text/plain", ""), "Content-type: text/plain\r\nContent-length: 0\r\n\r\n");
}

TEST(SimFraming, ReadsMessagesFedByteByByte)
{
    // The second body holds a NUL and a line end, so its end can be found only by the length. The
    // third is empty and is complete with its header.
    std::string stream = frame_message("text/xml", "<nop/>") +
                         frame_message("binary/filesystem", std::string("\0\r\n\x7f", 4)) +
                         frame_message("text/xml", "");
    Frame_reader reader;
    std::vector<Framed_message> got;
    Frame_status last = Frame_status::need_more;
    for (char c : stream) {
        frame_reader_feed(reader, &c, 1);
        // Read after every byte, so each possible cut in the stream is tried, within header lines
        // as well as bodies.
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
    // Nothing may be left over once the last message is taken.
    EXPECT_TRUE(reader.buffer.empty());
}

TEST(SimFraming, WaitsForTheWholeBody)
{
    Frame_reader reader;
    std::string m = frame_message("text/xml", "<query/>");
    // All but the last of the eight body bytes. The early call must keep what has arrived, since
    // the next feed brings just the missing byte.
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
    // The header names are matched with their exact case. The 300-character type has no line end,
    // and the last case lacks the empty line: both must be refused at once instead of waiting for
    // more bytes.
    const Case cases[] = {
        {"content-type: text/xml\r\nContent-length: 1\r\n\r\nx", "Content-type"},
        {"Content-type: text/xml\r\nContent-Length: 1\r\n\r\nx", "Content-length"},
        {"Content-type: text/xml\r\nContent-length: abc\r\n\r\n", "Content-length"},
        {"Content-type: text/xml\r\nContent-length: -5\r\n\r\n", "Content-length"},
        {"Content-type: text/xml\r\nContent-length: 1\r\nX\r\nx", "empty line"},
        {"Content-type: text/xml\r\nContent-length: 2000000\r\n\r\n", "too long"},
        {"Content-type: binary/file\r\nContent-length: 999999999999\r\n\r\n", "too long"},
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
    // The same length is refused above for text/xml, so the limit depends on the type.
    std::string body(2000000, 'u');
    std::string m = frame_message("binary/filesystem", body);
    Frame_reader reader;
    frame_reader_feed(reader, m.data(), m.size());
    Framed_message out;
    ASSERT_EQ(frame_reader_next(reader, out), Frame_status::message) << reader.error;
    EXPECT_EQ(out.body.size(), body.size());
}
