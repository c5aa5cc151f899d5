// SPDX-License-Identifier: BSD-2-Clause
// sigtap's command line: option values, the channel grammar and its limits.
#include "child_process.h"
#include "options.h"

#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <vector>

namespace {

// Runs process_arguments over a command line given as words after "sigtap".
struct Parsed {
    // The strings own the text that argv points into, so they must not be changed, added to or
    // destroyed while argv is in use. A copied Parsed would still point into the original's
    // strings.
    std::vector<std::string> words;
    std::vector<char *> argv;
    Capture_options result;
};

// Expects a fresh Parsed: argv is only appended to, so a second call on the same object would
// leave the first call's pointers, and its nullptr, in front of the new ones.
void parse(Parsed &p, std::vector<std::string> words)
{
    p.words = std::move(words);
    // The program name goes in before any pointer is taken, because inserting at the front moves
    // the other strings, and the text of a short string can move with its object.
    p.words.insert(p.words.begin(), "sigtap");
    for (auto &w : p.words)
        p.argv.push_back(w.data());
    // Ends the array as main's argv ends. The count passed below comes from words and so leaves
    // this entry out.
    p.argv.push_back(nullptr);
    // Parsing lists the monitored channels on stderr. The text is captured and dropped here to
    // keep it out of the test output; ChannelListing checks it.
    testing::internal::CaptureStderr();
    process_arguments(p.argv.data(), static_cast<int>(p.words.size()), &p.result);
    testing::internal::GetCapturedStderr();
}

// Gives the span, a colon and the timeslots in stored order, such as "1A:1,2,3". A channel without
// timeslots keeps the bare colon, as in "sdh1:hop1_1:".
std::string channel_text(const Channel &c)
{
    std::string s = std::string(c.span) + ":";
    for (int i = 0; i < c.n_timeslots; i++)
        s += (i ? "," : "") + std::to_string(c.timeslots[i]);
    return s;
}

// Keeps the order of the channel array, so comparing the result checks the numbering of the
// channels as well as their contents.
std::vector<std::string> channel_texts(const Capture_options &o)
{
    std::vector<std::string> v;
    for (int i = 0; i < o.n_channels; i++)
        v.push_back(channel_text(o.channels[i]));
    return v;
}

}  // namespace

TEST(SigtapOptions, Defaults)
{
    Parsed p;
    parse(p, {"172.16.1.10", "1A", "16", "out.pcapng"});
    const Capture_options &o = p.result;
    EXPECT_EQ(o.format, FORMAT_PCAPNG);
    EXPECT_EQ(o.protocol, PROTOCOL_MTP2);
    EXPECT_EQ(o.link_type, 140);
    EXPECT_EQ(o.bandwidth, 64);
    EXPECT_EQ(o.rotate_packets, 0);
    EXPECT_EQ(o.rotate_seconds, 0);
    EXPECT_EQ(o.time_suffix, TIME_SUFFIX_NONE);
    EXPECT_STREQ(o.unit_address, "172.16.1.10");
    EXPECT_STREQ(o.filename, "out.pcapng");
    // One sum covers the flags that are off by default. With flags of 0 or 1 it is zero only when
    // each one is; a failure shows the sum, not which flag was set.
    EXPECT_EQ(o.to_stdout + o.to_pipe + o.stop_at_rotation + o.verbose + o.skip_l1 +
                  o.monitor_20db + o.drop_fisu + o.esnf,
              0);
}

TEST(SigtapOptions, EachOptionSetsItsField)
{
    struct Case {
        std::vector<std::string> options;
        // Each lambda has its own type; std::function lets them share one array.
        std::function<bool(const Capture_options &)> holds;
        const char *what;
        // clang-format off
    } cases[] = {
        {{"-a", "0:5"}, [](auto &o) { return o.vpi == 0 && o.vci == 5; }, "-a 0:5"},
        {{"-a", "3:77x"}, [](auto &o) { return o.vpi == 3 && o.vci == 77; }, "-a trailing text"},
        {{"-b", "56"}, [](auto &o) { return o.bandwidth == 56; }, "-b 56"},
        {{"-b", "32"}, [](auto &o) { return o.bandwidth == 32; }, "-b not validated"},
        {{"-c"}, [](auto &o) { return o.format == FORMAT_CLASSIC; }, "-c"},
        {{"-f", "fisu=no"}, [](auto &o) { return o.drop_fisu == 1 && o.esnf == 0; }, "fisu"},
        {{"-f", "esnf=yes"}, [](auto &o) { return o.esnf == 1 && o.drop_fisu == 0; }, "esnf"},
        {{"-f", "anything"}, [](auto &o) { return o.esnf == 0 && o.drop_fisu == 0; }, "-f other"},
        {{"-l"}, [](auto &o) { return o.skip_l1 == 1; }, "-l"},
        {{"-m"}, [](auto &o) { return o.monitor_20db == 1; }, "-m"},
        {{"-n", "500"}, [](auto &o) { return o.rotate_packets == 500; }, "-n 500"},
        {{"-n", "packets:500"}, [](auto &o) { return o.rotate_packets == 500; }, "packets"},
        {{"-n", "duration:60"},
         [](auto &o) { return o.rotate_seconds == 60 && o.rotate_packets == 0; }, "duration"},
        {{"-n", "packets:10", "-n", "duration:5"},
         [](auto &o) { return o.rotate_packets == 10 && o.rotate_seconds == 5; }, "both"},
        {{"-n", "1", "-n", "2"}, [](auto &o) { return o.rotate_packets == 2; }, "later wins"},
        {{"-p", "lapd"}, [](auto &o) { return o.protocol == PROTOCOL_LAPD && o.link_type == 203; },
         "lapd"},
        {{"-p", "aal0"}, [](auto &o) { return o.protocol == PROTOCOL_AAL0 && o.link_type == 0; },
         "aal0"},
        {{"-p", "aal2"}, [](auto &o) { return o.protocol == PROTOCOL_AAL2 && o.link_type == 244; },
         "aal2"},
        {{"-p", "aal5"}, [](auto &o) { return o.protocol == PROTOCOL_AAL5 && o.link_type == 123; },
         "aal5"},
        {{"-p", "raw"}, [](auto &o) { return o.protocol == PROTOCOL_RAW && o.link_type == 147; },
         "raw"},
        {{"-s"}, [](auto &o) { return o.stop_at_rotation == 1; }, "-s"},
        {{"-t", "utc=yes"}, [](auto &o) { return o.time_suffix == TIME_SUFFIX_UTC; }, "utc"},
        {{"-t", "utc=no"}, [](auto &o) { return o.time_suffix == TIME_SUFFIX_LOCAL; }, "local"},
        {{"-v"}, [](auto &o) { return o.verbose == 1; }, "-v"},
        {{"-vx"}, [](auto &o) { return o.verbose == 1; }, "-vx counts as -v"},
        {{"-pfoo", "aal5"}, [](auto &o) { return o.protocol == PROTOCOL_AAL5; }, "-pfoo is -p"},
    };
    // clang-format on
    for (const Case &c : cases) {
        std::vector<std::string> words = c.options;
        for (const char *w : {"10.0.0.1", "1A", "1", "f"})
            words.push_back(w);
        Parsed p;
        parse(p, words);
        EXPECT_TRUE(c.holds(p.result)) << c.what;
    }
}

// Span names in a row form a group, and each timeslot argument after them makes one channel on
// every span of the group: 1A 2A 1 2 gives 1A:1, 2A:1, 1A:2, 2A:2. A span name after a timeslot
// argument starts a new group. Timeslots keep the order and the duplicates they were written with,
// so 1-3,2 gives 1,2,3,2. An SDH name is a channel by itself, and the word after it is taken as
// the file name even if it looks like another SDH name.
TEST(SigtapOptions, ChannelGrammar)
{
    struct Case {
        std::vector<std::string> args;  // after the unit address, file name last
        // Expected channels in the form channel_text gives them, in interface order.
        std::vector<std::string> channels;
        const char *filename;
        // clang-format off
    } cases[] = {
        {{"1A", "2A", "1", "2", "3", "out"},
         {"1A:1", "2A:1", "1A:2", "2A:2", "1A:3", "2A:3"}, "out"},
        {{"1A", "1", "2A", "2", "3A", "3", "4", "out"}, {"1A:1", "2A:2", "3A:3", "3A:4"}, "out"},
        {{"1A", "1-15,17-31", "out"},
         {"1A:1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31"},
         "out"},
        {{"1A", "17-31,1-15", "out"},
         {"1A:17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15"},
         "out"},
        {{"1A", "1-4", "1B", "1-4", "o"}, {"1A:1,2,3,4", "1B:1,2,3,4"}, "o"},
        {{"1A", "1-3,2", "out"}, {"1A:1,2,3,2"}, "out"},
        {{"1A", "16x", "5-", "out"}, {"1A:16", "1A:5"}, "out"},
        {{"pcm55", "16", "out"}, {"pcm55:16"}, "out"},
        {{"sdh1:hop1_1", "out.pcapng"}, {"sdh1:hop1_1:"}, "out.pcapng"},
        {{"sdh1:hop1_1", "sdh2:hop1_1", "out"}, {"sdh1:hop1_1:"}, "sdh2:hop1_1"},
        {{"1A", "1-31", "1B", "1-31", "-"}, {"1A:" "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,"
                                                 "18,19,20,21,22,23,24,25,26,27,28,29,30,31",
                                             "1B:" "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,"
                                                 "18,19,20,21,22,23,24,25,26,27,28,29,30,31"},
         "-"},
    };
    // clang-format on
    for (const Case &c : cases) {
        std::vector<std::string> words = {"10.0.0.1"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        Parsed p;
        parse(p, words);
        // The message names the first two words, so every case needs at least two.
        EXPECT_EQ(channel_texts(p.result), c.channels) << c.args[0] << " " << c.args[1];
        EXPECT_STREQ(p.result.filename, c.filename);
    }
}

TEST(SigtapOptions, Destinations)
{
    struct Case {
        const char *filename;
        int to_stdout, to_pipe;
        // clang-format off
    } cases[] = {
        {"-", 1, 0},
        {"\\\\.\\pipe\\x", 0, 1},
        {"\\\\.\\PIPE\\x", 0, 0},
        {"//./pipe/x", 0, 0},
        {"\\\\.\\pipe/x", 0, 0},
        {"\\\\.\\pipe", 0, 0},
        {"capture.pcapng", 0, 0},
        {"aux.pcapng", 0, 0},  // a Windows device's name, an ordinary file's here
    };
    // clang-format on
    for (const Case &c : cases) {
        Parsed p;
        parse(p, {"10.0.0.1", "1A", "1", c.filename});
        EXPECT_EQ(p.result.to_stdout, c.to_stdout) << c.filename;
        EXPECT_EQ(p.result.to_pipe, c.to_pipe) << c.filename;
    }
}

TEST(SigtapOptions, Limits)
{
    // 400 channels: one span, then 31 timeslots on each of 13 spans, then 3 more.
    std::vector<std::string> words = {"10.0.0.1"};
    const char *letters = "ABCD";
    int made = 0;
    // The names run 1A, 2B, 3C, 4D, 5A and so on. Twelve spans give 31 channels each, 372 in all,
    // and the thirteenth, 13A, gives the last 28. Both loops test made, so the count stops at
    // exactly 400 partway through a span.
    for (int span = 0; made < 400; span++) {
        words.push_back(std::to_string(span + 1) + letters[span % 4]);
        for (int ts = 1; ts <= 31 && made < 400; ts++, made++)
            words.push_back(std::to_string(ts));
    }
    words.push_back(std::string(50, 'f'));
    Parsed p;
    parse(p, words);
    EXPECT_EQ(p.result.n_channels, 400);
    // Comparing with a std::string compares the text, so a shortened name would fail.
    EXPECT_EQ(p.result.filename, std::string(50, 'f'));

    // 128 spans in one group, and 31 pieces in one argument.
    std::vector<std::string> group = {"10.0.0.1"};
    for (int i = 0; i < 128; i++)
        group.push_back("pcm" + std::to_string(i));
    // A single timeslot argument applies to the whole group: 128 channels of three timeslots each.
    group.push_back("1,2,3");
    group.push_back("f");
    Parsed q;
    parse(q, group);
    EXPECT_EQ(q.result.n_channels, 128);
    // The last channel shows that the timeslots reached the end of the group.
    EXPECT_EQ(q.result.channels[127].n_timeslots, 3);

    // Written out as 1,2,3 up to 31, this has 31 comma-separated pieces, where 1-31 would be just
    // one.
    std::string pieces = "1";
    for (int ts = 2; ts <= 31; ts++)
        pieces += "," + std::to_string(ts);
    Parsed r;
    parse(r, {"10.0.0.1", "1A", pieces, "f"});
    // Stops the test here on a wrong count, since channels[0] means nothing if no channel was
    // made.
    ASSERT_EQ(r.result.n_channels, 1);
    EXPECT_EQ(r.result.channels[0].n_timeslots, 31);
}

// The two tests are checked independently, and a text such as "16" or "E" passes neither. "xsdhy"
// shows that "sdh" counts in the middle of a word; "1a" shows that the span letter must be a
// capital.
TEST(SigtapOptions, NameTests)
{
    struct Case {
        const char *text;
        int sdh, span;
    } cases[] = {
        {"1A", 0, 1}, {"4D", 0, 1},    {"1a", 0, 0}, {"pcm55", 0, 1}, {"sdh1:hop1_1", 1, 0},
        {"16", 0, 0}, {"xsdhy", 1, 0}, {"E", 0, 0},  {"C", 0, 1},
    };
    for (const Case &c : cases) {
        // Comparing with 0 first accepts any nonzero result as true.
        EXPECT_EQ(is_sdh_name(c.text) != 0, c.sdh) << c.text;
        EXPECT_EQ(is_span_name(c.text) != 0, c.span) << c.text;
    }
}

TEST(SigtapOptions, ChannelListing)
{
    // Runs in a child process, so the global options filled in here stay unchanged for the other
    // tests and the child's stderr can be compared whole.
    Child_outcome child = run_in_child([] {
        static char *argv[] = {(char *)"sigtap", (char *)"h",   (char *)"1A", (char *)"2A",
                               (char *)"1-3",    (char *)"out", nullptr};
        // The count of 6 leaves out the closing nullptr.
        process_arguments(argv, 6, &options);
        // A channel without timeslots, printed as timeslot 0 where channel_text would leave the
        // place empty.
        Channel sdh = {"sdh1:hop1_1", {0}, 0};
        print_channels(&sdh, 1);
    });
    // The first two lines come from process_arguments and the third from print_channels. Its
    // interface_id is 0 again because ids count from the start of the array passed in.
    EXPECT_EQ(child.err, "monitoring 1A:1,2,3 interface_id=0\n"
                         "monitoring 2A:1,2,3 interface_id=1\n"
                         "monitoring sdh1:hop1_1:0 interface_id=0\n");
    EXPECT_EQ(child.exit_status, 0);
}
