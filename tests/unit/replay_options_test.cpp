// SPDX-License-Identifier: BSD-2-Clause
// The replay's command line: the options' values, the combinations refused, and what
// stays as it was (-v and -f by their second character, usage for the rest).
#include "replay_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Parsed {
    Replay_parse_result result;
    Replay_command_line line;
};

// The command line given, followed by the four operands.
Parsed parse(std::vector<std::string> options)
{
    std::vector<std::string> words = {"pcapsend"};
    words.insert(words.end(), options.begin(), options.end());
    for (const char *operand : {"127.0.0.1", "c.pcapng", "1A", "16"})
        words.push_back(operand);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    Parsed p;
    p.result = parse_replay_command_line(static_cast<int>(argv.size()), argv.data(), &p.line);
    return p;
}

}  // namespace

TEST(ReplayOptions, ReadsEachValue)
{
    Parsed p = parse({"-t", "-x", "2.5", "-L", "0", "-i", "3-17", "-v"});
    ASSERT_EQ(p.result, REPLAY_PARSED) << p.line.refusal;
    const Replay_options &o = p.line.options;
    EXPECT_TRUE(o.timed && o.speed_given && o.range_given && o.any);
    EXPECT_EQ(o.speed, 2.5);
    EXPECT_EQ(o.loops, 0u);
    EXPECT_EQ(o.first, 3u);
    EXPECT_EQ(o.last, 17u);
    EXPECT_EQ(p.line.verbose, 1);
    EXPECT_EQ(p.line.first_operand, 9);

    Parsed r = parse({"-r", "0.5", "-f"});
    ASSERT_EQ(r.result, REPLAY_PARSED) << r.line.refusal;
    EXPECT_EQ(r.line.options.rate, 0.5);
    EXPECT_EQ(r.line.no_fcs, 1);
    EXPECT_EQ(r.line.options.loops, 1u);
}

TEST(ReplayOptions, RangesMayLeaveOutEitherEnd)
{
    struct Case {
        const char *text;
        uint64_t first, last;
    } cases[] = {{"4-9", 4, 9}, {"4-", 4, 0}, {"-9", 1, 9}, {"7", 7, 7}, {"5-5", 5, 5}};
    for (const Case &c : cases) {
        Parsed p = parse({"-i", c.text});
        ASSERT_EQ(p.result, REPLAY_PARSED) << c.text << ": " << p.line.refusal;
        EXPECT_EQ(p.line.options.first, c.first) << c.text;
        EXPECT_EQ(p.line.options.last, c.last) << c.text;
    }
}

TEST(ReplayOptions, PlainCommandLinesAreAsBefore)
{
    Parsed plain = parse({"-vf"});
    ASSERT_EQ(plain.result, REPLAY_PARSED);
    EXPECT_EQ(plain.line.verbose, 1);
    EXPECT_EQ(plain.line.no_fcs, 0);
    EXPECT_FALSE(plain.line.options.any);
    EXPECT_EQ(parse({"-q"}).result, REPLAY_USAGE);
    EXPECT_EQ(parse({"-"}).result, REPLAY_USAGE);
    // A value is the next argument: -x2 is -x taking the address as its value.
    EXPECT_EQ(parse({"-t", "-x2"}).result, REPLAY_USAGE);
}

TEST(ReplayOptions, RefusesBadValuesWithTheirText)
{
    struct Case {
        std::vector<std::string> options;
        const char *refusal;
    } cases[] = {
        {{"-t", "-x", "0"}, "-x needs a factor above 0 (2 is twice as fast), not '0'"},
        {{"-t", "-x", "-1"}, "-x needs a factor above 0 (2 is twice as fast), not '-1'"},
        {{"-t", "-x", "2x"}, "-x needs a factor above 0 (2 is twice as fast), not '2x'"},
        {{"-t", "-x", "nan"}, "-x needs a factor above 0 (2 is twice as fast), not 'nan'"},
        {{"-t", "-x", "inf"}, "-x needs a factor above 0 (2 is twice as fast), not 'inf'"},
        {{"-r", "abc"}, "-r needs a rate of MSUs a second above 0, not 'abc'"},
        {{"-r", "0"}, "-r needs a rate of MSUs a second above 0, not '0'"},
        {{"-r", "0.00001"}, "-r 0.00001: less than one MSU a day; the longest wait is a day"},
        {{"-L", "-1"}, "-L needs a count of 0 or more (0: until interrupted), not '-1'"},
        {{"-L", "2.5"}, "-L needs a count of 0 or more (0: until interrupted), not '2.5'"},
        {{"-L", "99999999999999999999"},
         "-L needs a count of 0 or more (0: until interrupted), not '99999999999999999999'"},
        {{"-i", "9-3"}, "-i 9-3: the first packet comes after the last"},
        {{"-i", "0-3"}, "-i 0-3: packets are numbered from 1"},
        {{"-i", "3-0"}, "-i 3-0: packets are numbered from 1"},
        {{"-i", "-"},
         "-i needs the packets' numbers as FIRST-LAST (either may be left out), not '-'"},
        {{"-i", "a-3"},
         "-i needs the packets' numbers as FIRST-LAST (either may be left out), not 'a-3'"},
        {{"-i", "1-2-3"},
         "-i needs the packets' numbers as FIRST-LAST (either may be left out), not '1-2-3'"},
        {{"-x", "2"}, "-x FACTOR speeds up the capture's own timing: it needs -t"},
        {{"-t", "-r", "10"},
         "-t and -r exclude each other: -t keeps the capture's timing, -r sends at a fixed "
         "rate instead"},
        {{"-L", "x", "-r", "y"}, "-L needs a count of 0 or more (0: until interrupted), not 'x'"},
    };
    for (const Case &c : cases) {
        Parsed p = parse(c.options);
        EXPECT_EQ(p.result, REPLAY_REFUSED) << c.refusal;
        EXPECT_STREQ(p.line.refusal, c.refusal);
    }
}

TEST(ReplayOptions, AMissingValueOrOperandIsUsage)
{
    std::vector<std::string> words = {"pcapsend", "127.0.0.1", "c", "1A", "16", "-L"};
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    Replay_command_line line;
    // Options come first: "-L" after the operands is a fifth operand.
    EXPECT_EQ(parse_replay_command_line(6, argv.data(), &line), REPLAY_USAGE);
    EXPECT_EQ(parse({"-x", "0", "extra"}).result, REPLAY_USAGE);
}
