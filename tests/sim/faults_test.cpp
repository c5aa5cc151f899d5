// SPDX-License-Identifier: BSD-2-Clause
// Fault scripts and the simulator's command line.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <unistd.h>

#include "faults.h"
#include "options.h"

// Checks how fault lines, scenario files and command lines become a Fault_script or Sim_options,
// and that bad input is refused with a message. Single lines go straight to fault_parse_line,
// files to fault_load_file, and argument lists through the parse helper to parse_sim_options. The
// SimFaultWords tests run over the table from fault_words(): lines_for builds valid lines from
// each word's syntax, so a new word is covered without a new case as long as argument_samples has
// a value for each of its arguments.
TEST(SimFaults, ReadsEveryKindOfLine)
{
    // One script takes all the lines, so this also shows that rules and events add up in order and
    // that the kinds do not disturb each other.
    Fault_script s;
    std::string error;
    const char *lines[] = {
        "# a comment",
        "",
        "answer 4 <error>scripted</error>",
        "answer-match <query><resource name='board'/> => <state/>",
        "raw 2 \\x00\\xffab\\r\\n",
        "raw-match <bye/> => junk",
        "close 5",
        "close-match nop => Content-type: text/xml\\r\\n",
        "failsafe",
        "data-refuse",
        "data-delay 2500",
        "data-wrong-first 127.0.0.77",
        "event 100 <event><alarm name='x'/></event>",
        "event-every 250 <event><info text='tick'/></event>",
        "data-close-after 8000000000",
        "hangup 300",
    };
    for (const char *line : lines)
        ASSERT_TRUE(fault_parse_line(line, s, error)) << line << ": " << error;
    // The answer, raw and close lines, each in its counted and its -match form. The comment, the
    // empty line and the other words add no rule.
    ASSERT_EQ(s.rules.size(), 6u);
    EXPECT_EQ(s.rules[0].nth, 4);
    EXPECT_EQ(s.rules[0].action, Fault_action::answer);
    EXPECT_EQ(s.rules[0].bytes, "<error>scripted</error>");
    // The match ends at the arrow: the '=' and '>' inside the query do not split it.
    EXPECT_EQ(s.rules[1].match, "<query><resource name='board'/>");
    EXPECT_EQ(s.rules[1].bytes, "<state/>");
    // clang-format off
    EXPECT_EQ(s.rules[2].bytes, std::string("\0\xff" "ab\r\n", 6));
    // clang-format on
    EXPECT_EQ(s.rules[4].action, Fault_action::close);
    // A close line without bytes gets cut_off_message; the close-match line below brings its own,
    // with \r\n decoded.
    EXPECT_EQ(s.rules[4].bytes, cut_off_message);
    EXPECT_EQ(s.rules[5].bytes, "Content-type: text/xml\r\n");
    EXPECT_TRUE(s.failsafe);
    EXPECT_TRUE(s.data.refuse);
    EXPECT_EQ(s.data.delay_ms, 2500u);
    EXPECT_EQ(s.data.from, "127.0.0.77");
    // data-wrong-first sets both the address and this flag.
    EXPECT_TRUE(s.data.wrong_first);
    EXPECT_EQ(s.data.close_after, 8000000000u);  // a long flood passes 32 bits
    EXPECT_EQ(s.hangup_ms, 300u);
    ASSERT_EQ(s.events.size(), 2u);
    EXPECT_EQ(s.events[0].after_ms, 100u);
    // A plain event leaves the repeat time at 0, where event-every sets it.
    EXPECT_EQ(s.events[0].every_ms, 0u);
    EXPECT_EQ(s.events[1].every_ms, 250u);
    EXPECT_EQ(s.events[1].body, "<event><info text='tick'/></event>");
}

TEST(SimFaults, RefusesBadLines)
{
    // clang-format off
    const char *lines[] = {"answer", "answer 0 <ok/>", "answer x <ok/>", "answer 3",
                           "answer-match nothing", "raw 1 \\q", "raw 1 \\x4", "raw 1",
                           "data-from somewhere", "event 10", "event-every 0 <event/>",
                           "explode", "failsafe now", "data-delay soon"};
    // clang-format on
    for (const char *line : lines) {
        // A fresh script for each line, so that nothing left by one case can affect the next.
        Fault_script s;
        std::string error;
        EXPECT_FALSE(fault_parse_line(line, s, error)) << line;
        EXPECT_NE(error.find(line), std::string::npos) << error;
    }
}

TEST(SimFaults, RefusesAMissingOrBadCount)
{
    struct Case {
        const char *line;
        const char *says;
    };
    // The number must be the whole argument: signs, fractions and units are refused.
    // 1234567890123456789 would fit in 64 bits, so it is refused by a tighter bound than overflow.
    // In the last case the second blank counts as part of the argument.
    const Case cases[] = {
        {"data-close-after", "expected a number of signal units from 1"},
        {"data-close-after 0", "expected a number of signal units from 1"},
        {"data-close-after -5", "expected a number of signal units from 1"},
        {"data-close-after 2.5", "expected a number of signal units from 1"},
        {"data-close-after 25 units", "expected a number of signal units from 1"},
        {"data-close-after 1234567890123456789", "expected a number of signal units from 1"},
        {"hangup", "expected milliseconds from 1"},
        {"hangup 0", "expected milliseconds from 1"},
        {"hangup soon", "expected milliseconds from 1"},
        {"hangup 300ms", "expected milliseconds from 1"},
        {"hangup  300", "expected milliseconds from 1"},
    };
    for (const Case &c : cases) {
        Fault_script s;
        std::string error;
        EXPECT_FALSE(fault_parse_line(c.line, s, error)) << c.line;
        // The whole message is compared, so a change of wording in the parser has to be made here
        // too.
        EXPECT_EQ(error, "bad fault line '" + std::string(c.line) + "': " + c.says);
        // A refused line must leave the fields at 0, the value they have when no such fault is
        // set.
        EXPECT_EQ(s.data.close_after, 0u) << c.line;
        EXPECT_EQ(s.hangup_ms, 0u) << c.line;
    }
}

TEST(SimFaults, PicksTheRuleForAMessage)
{
    Fault_script s;
    std::string error;
    ASSERT_TRUE(fault_parse_line("answer 3 <error>third</error>", s, error));
    ASSERT_TRUE(
        fault_parse_line("answer-match mtp2_monitor => <error>no monitors</error>", s, error));
    // Message 1 is neither the third nor does it hold the match text, so no rule applies.
    EXPECT_EQ(fault_rule_for(s, 1, "<nop/>"), nullptr);
    ASSERT_NE(fault_rule_for(s, 3, "<nop/>"), nullptr);
    EXPECT_EQ(fault_rule_for(s, 3, "<nop/>")->bytes, "<error>third</error>");
    // Message 7 is picked by its text alone: the match may stand anywhere in the body, whatever
    // follows it.
    ASSERT_NE(fault_rule_for(s, 7, "<new><mtp2_monitor  ip_addr=''/></new>"), nullptr);
    EXPECT_EQ(fault_rule_for(s, 7, "<new><mtp2_monitor/></new>")->bytes,
              "<error>no monitors</error>");
}

TEST(SimFaults, LoadsAScenarioFileAndNamesTheBadLine)
{
    // The process id keeps test runs going on at the same time from sharing a file.
    std::string path = testing::TempDir() + "/vexasim_scenario_" + std::to_string(getpid());
    {
        // The inner block closes the stream, so the text is in the file before it is loaded.
        std::ofstream f(path);
        f << "# scenario\nfailsafe\nclose 2\ndata-close-after 7\nhangup 1500\n";
    }
    Fault_script s;
    std::string error;
    EXPECT_TRUE(fault_load_file(path, s, error)) << error;
    EXPECT_TRUE(s.failsafe);
    EXPECT_EQ(s.data.close_after, 7u);
    EXPECT_EQ(s.hangup_ms, 1500u);
    // Of the lines in the file, "close 2" is the one that makes a rule.
    ASSERT_EQ(s.rules.size(), 1u);
    {
        std::ofstream f(path);
        f << "failsafe\n\nhangup 0\n";
    }
    EXPECT_FALSE(fault_load_file(path, s, error));
    // The empty second line is counted, so the bad line is number 3.
    EXPECT_NE(error.find(":3:"), std::string::npos) << error;
    std::remove(path.c_str());
    // The file is gone by now: one that cannot be opened is a failure, not an empty script.
    EXPECT_FALSE(fault_load_file(path, s, error));
}

TEST(SimFaults, BoundsTheLinesOfAScenarioFile)
{
    std::string path = testing::TempDir() + "/vexasim_long_line_" + std::to_string(getpid());
    std::string comment = "# " + std::string(max_scenario_line - 2, 'c');  // exactly the longest
    struct Case {
        std::string file;  // a path, or the text of a file at `path`
        bool is_path;
        const char *error;  // empty: loads
    };
    // The longest line loads and one byte more is refused, also on a last line without a line end.
    // /dev/zero never ends and holds no line end, so that case finishes only if the bound is
    // applied while reading. The directory stands for a path that cannot be read as a file.
    const Case cases[] = {
        {"failsafe\n" + comment + "\nhangup 5\n", false, ""},
        {"failsafe\n" + comment + "c\nhangup 5\n", false, ":2: line longer than 65536 bytes"},
        {comment + "c", false, ":1: line longer than 65536 bytes"},
        {"/dev/zero", true, "/dev/zero:1: line longer than 65536 bytes"},
        {testing::TempDir(), true, "cannot read scenario file"},
    };
    for (const Case &c : cases) {
        // The temporary stream is closed at the end of this statement, before the file is loaded.
        if (!c.is_path)
            std::ofstream(path) << c.file;
        Fault_script s;
        std::string error;
        bool loaded = fault_load_file(c.is_path ? c.file : path, s, error);
        // An empty expected error starts with '\0', so !*c.error is true for the cases that must
        // load. The output is cut short because the lines are so long.
        EXPECT_EQ(loaded, !*c.error) << c.file.substr(0, 40) << ": " << error.substr(0, 200);
        if (*c.error)
            EXPECT_NE(error.find(c.error), std::string::npos) << error.substr(0, 200);
        else
            EXPECT_EQ(s.hangup_ms, 5u) << "the line after the longest is read";
    }
    std::remove(path.c_str());
}

namespace {

// A value for each argument name that the fault words' syntax uses.
const std::map<std::string, std::string> argument_samples = {
    {"N", "3"},      {"MS", "250"}, {"BODY", "<error>x</error>"}, {"BYTES", "ab\\r\\n"},
    {"TEXT", "nop"}, {"=>", "=>"},  {"ADDRESS", "127.0.0.9"},     {"IMAGE", "system_image"},
    {"LETTER", "G"},
};

std::vector<std::string> words_of(std::string_view text)
{
    std::vector<std::string> words;
    // The braces matter: with round brackets this would declare a function.
    std::istringstream in{std::string(text)};
    for (std::string w; in >> w;)
        words.push_back(w);
    return words;
}

// The lines a fault's syntax allows: its arguments filled in from the samples, each
// optional one ("[BYTES]") both left out and given.
std::vector<std::string> lines_for(const Fault_word &fault)
{
    // For the arguments "N [BYTES]" the list grows from the bare word to "word 3", and then to
    // "word 3" and "word 3 ab\r\n". Each optional argument doubles the number of lines.
    std::vector<std::string> lines{std::string(fault.word)};
    for (std::string argument : words_of(fault.arguments)) {
        // The syntax is split at blanks first, so an optional argument has to be a single
        // bracketed word. "[N MS]" would fall apart into "[N" and "MS]", which have no samples.
        bool optional = argument.front() == '[' && argument.back() == ']';
        if (optional)
            argument = argument.substr(1, argument.size() - 2);
        // The arrow is looked up like an argument and has itself as its sample.
        auto sample = argument_samples.find(argument);
        if (sample == argument_samples.end()) {
            ADD_FAILURE() << fault.word << ": no sample for " << argument;
            // ADD_FAILURE does not stop the test; with an empty list the caller tries no lines for
            // this word and goes on.
            return {};
        }
        std::vector<std::string> longer;
        for (const std::string &line : lines) {
            if (optional)
                longer.push_back(line);
            longer.push_back(line + " " + sample->second);
        }
        lines = longer;
    }
    return lines;
}

}  // namespace

TEST(SimFaultWords, EachWordOnce)
{
    std::set<std::string_view> seen;
    for (const Fault_word &fault : fault_words())
        EXPECT_TRUE(seen.insert(fault.word).second) << fault.word;
    // A lower bound on the table, since the loops over it would pass without checking anything if
    // it were empty.
    EXPECT_GE(seen.size(), 20u);
}

TEST(SimFaultWords, EveryWordReadsTheLinesItsSyntaxShows)
{
    for (const Fault_word &fault : fault_words()) {
        for (const std::string &line : lines_for(fault)) {
            Fault_script s;
            std::string error;
            EXPECT_TRUE(fault_parse_line(line, s, error)) << line << ": " << error;
        }
        // A word alone is refused when it needs arguments, and a word that takes none
        // refuses any.
        bool needs_arguments = !fault.arguments.empty() && fault.arguments.front() != '[';
        // Gives "hangup" for a word that needs an argument and "failsafe x" for one that takes
        // none. A word whose arguments begin with an optional one is also given the x, and has to
        // refuse it.
        std::string wrong = std::string(fault.word) + (needs_arguments ? "" : " x");
        Fault_script s;
        std::string error;
        EXPECT_FALSE(fault_parse_line(wrong, s, error)) << wrong;
        EXPECT_NE(error.find("'" + wrong + "'"), std::string::npos) << error;
    }
}

TEST(SimFaultWords, HelpListsEveryWordWithWhatItDoes)
{
    // Lines wrapped as they may be: compared with blanks and line ends made one blank.
    std::string help = " ";
    // With a blank before and after every word, an entry searched for with blanks around it
    // matches whole words and not parts of longer ones.
    for (const std::string &word : words_of(sim_usage))
        help += word + " ";
    for (const Fault_word &fault : fault_words()) {
        std::string entry = std::string(fault.word);
        for (const std::string &word : words_of(fault.arguments))
            entry += " " + word;
        for (const std::string &word : words_of(fault.help))
            entry += " " + word;
        EXPECT_NE(help.find(" " + entry + " "), std::string::npos) << entry;
        // Looks in the unchanged text, because the line ends are lost in the joined copy.
        EXPECT_NE(sim_usage.find("\n    " + std::string(fault.word) + " "), std::string::npos)
            << fault.word << " starts a line of the list";
    }
}

namespace {

// Builds an argv as main would get it, with the program name first: one argument gives a count of
// 2. The arguments are taken by value, so their characters can be handed over as writable and live
// until the call returns.
bool parse(std::vector<std::string> args, Sim_options &o, std::string &error)
{
    std::vector<char *> argv{const_cast<char *>("vexasim")};
    for (auto &a : args)
        argv.push_back(a.data());
    return parse_sim_options(int(argv.size()), argv.data(), o, error);
}

}  // namespace

TEST(SimOptions, ReadsEveryOption)
{
    Sim_options o;
    std::string error;
    // clang-format off
    ASSERT_TRUE(parse({"--profile", "orla3.0", "--rate=250", "--flood", "1000000", "--seed", "7",
                       "--failsafe", "--alarm-every", "300", "--log-bytes", "4096",
                       "--refuse-data", "--data-delay", "50", "--data-from", "127.0.0.5",
                       "--fault", "answer 2 <error>x</error>", "--fault", "hangup 250",
                       "--fault=data-close-after 40", "-v", "127.0.0.3"},
                      o, error))
        << error;
    // clang-format on
    EXPECT_EQ(o.address, "127.0.0.3");
    EXPECT_EQ(o.architecture, "orla3.0");
    EXPECT_EQ(o.rate, 250);
    EXPECT_EQ(o.flood, 1000000u);
    EXPECT_EQ(o.seed, 7u);
    EXPECT_TRUE(o.faults.failsafe);
    EXPECT_EQ(o.alarm_every_ms, 300u);
    EXPECT_EQ(o.log_bytes, 4096u);
    EXPECT_TRUE(o.faults.data.refuse);
    EXPECT_EQ(o.faults.data.delay_ms, 50u);
    EXPECT_EQ(o.faults.data.from, "127.0.0.5");
    // --data-from sets the address alone, unlike the data-wrong-first fault line.
    EXPECT_FALSE(o.faults.data.wrong_first);
    // Three faults are given, but only the answer makes a rule; the other two set the fields
    // checked next.
    EXPECT_EQ(o.faults.rules.size(), 1u);
    EXPECT_EQ(o.faults.hangup_ms, 250u);
    EXPECT_EQ(o.faults.data.close_after, 40u);
    EXPECT_TRUE(o.verbose);
    // The same options object is used again: nothing from the first command line may remain, so
    // the fields go back to their defaults.
    ASSERT_TRUE(parse({"127.0.0.4"}, o, error));
    EXPECT_EQ(o.architecture, "vexa2.1");
    EXPECT_EQ(o.rate, 0);
    EXPECT_EQ(o.flood, 0u);
}

TEST(SimOptions, RefusesWrongCommandLines)
{
    // An address is required, and exactly one. "--flood" takes the address after it as its value,
    // which is not a number, and the last case ends before the value of --data-delay. The --fault
    // cases show that a bad fault line makes the whole command line fail.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"127.0.0.2", "127.0.0.3"},
        {"not-an-address"},
        {"--profile", "vexa9", "127.0.0.2"},
        {"--rate", "fast", "127.0.0.2"},
        {"--rate", "0", "127.0.0.2"},
        {"--flood", "127.0.0.2"},
        {"--wobble", "127.0.0.2"},
        {"--fault", "explode", "127.0.0.2"},
        {"--fault", "hangup", "127.0.0.2"},
        {"--fault", "data-close-after x", "127.0.0.2"},
        {"127.0.0.2", "--data-delay"},
    };
    for (const auto &args : cases) {
        Sim_options o;
        std::string error;
        EXPECT_FALSE(parse(args, o, error)) << (args.empty() ? "(none)" : args[0]);
        EXPECT_FALSE(error.empty());
    }
}

TEST(SimOptions, HelpNeedsNoAddressAndDescribesEveryOption)
{
    Sim_options o;
    std::string error;
    ASSERT_TRUE(parse({"--help"}, o, error));
    EXPECT_TRUE(o.help);
    // Besides the options, the list holds two fault words and the profile names. "vexa2," has its
    // comma so that "vexa2.1" does not satisfy it.
    for (const char *option :
         {"--profile",     "--rate",      "--flood",       "--seed",       "--failsafe",
          "--alarm-every", "--log-bytes", "--refuse-data", "--data-delay", "--data-from",
          "--fault",       "--scenario",  "--verbose",     "--help",       "data-close-after N",
          "hangup MS",     "vexa2.1",     "vexa2,",        "vexa3.0",      "vexa1",
          "orla3.0",       "2089"})
        EXPECT_NE(std::string(sim_usage).find(option), std::string::npos) << option;
}
