// SPDX-License-Identifier: BSD-2-Clause
// The options that lead a command line: which arguments are options, which letters
// count, numbers after an option, and where the operands begin.
#include "child_process.h"
#include "vexa_api.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The values a command line left, with the options a test program knows: the flags -f
// and -v and -n with a number.
struct Values {
    int f = 0;
    int v = 0;
    int n = -1;
    bool operator==(const Values &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Values &values)
{
    return out << "{f " << values.f << ", v " << values.v << ", n " << values.n << "}";
}

// A command line as main receives it: the program's name first, a null pointer last.
struct Command_line {
    std::vector<std::string> words;
    std::vector<char *> argv;
    explicit Command_line(std::initializer_list<const char *> arguments)
    {
        words.push_back("program");
        words.insert(words.end(), arguments.begin(), arguments.end());
        for (std::string &word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
    }
};

int read_into(Values *values, Command_line *line, VEXA_option_letters letters)
{
    const VEXA_option options[] = {{'f', &values->f, VEXA_FLAG},
                                   {'v', &values->v, VEXA_FLAG},
                                   {'n', &values->n, VEXA_WITH_NUMBER}};
    return vexa_read_options(static_cast<int>(line->words.size()), line->argv.data(), options,
                             std::size(options), letters);
}

struct Case {
    std::initializer_list<const char *> arguments;
    int first;      // the index of the first operand; -1: the usage is due
    Values values;  // what the options set (looked at only when first is not -1)
};

void check_cases(VEXA_option_letters letters, std::initializer_list<Case> cases)
{
    for (const Case &c : cases) {
        Command_line line(c.arguments);
        std::string shown;
        for (const char *argument : c.arguments)
            shown += std::string(" '") + argument + "'";
        Values values;
        int first = read_into(&values, &line, letters);
        EXPECT_EQ(first, c.first) << "command line" << shown;
        if (c.first >= 0) {
            EXPECT_EQ(values, c.values) << "command line" << shown;
        }
    }
}

}  // namespace

TEST(ReadOptions, OnlyTheFirstLetterOfAnOptionCounts)
{
    check_cases(VEXA_FIRST_LETTER,
                {
                    {{}, 1, {}},
                    {{"unit"}, 1, {}},
                    {{"-v", "unit", "file"}, 2, {0, 1, -1}},
                    {{"-v", "-v", "unit"}, 3, {0, 1, -1}},
                    {{"-f", "-v", "unit"}, 3, {1, 1, -1}},
                    {{"-v", "-f"}, 3, {1, 1, -1}},
                    // the rest of an option argument is not looked at
                    {{"-verbose", "unit"}, 2, {0, 1, -1}},
                    {{"-vf", "unit"}, 2, {0, 1, -1}},
                    {{"-fx", "unit"}, 2, {1, 0, -1}},
                    // options end at the first operand; what follows it is an operand too
                    {{"unit", "-v"}, 1, {}},
                    {{"-f", "unit", "-v", "file"}, 2, {1, 0, -1}},
                    // unknown options, "-" and "--" among them
                    {{"-x", "unit"}, -1, {}},
                    {{"-v", "-x", "unit"}, -1, {}},
                    {{"-V", "unit"}, -1, {}},
                    {{"-", "unit"}, -1, {}},
                    {{"--", "unit"}, -1, {}},
                    {{"-v", "--", "-x"}, -1, {}},
                    {{"--verbose", "unit"}, -1, {}},
                });
}

TEST(ReadOptions, EveryLetterOfAnOptionCounts)
{
    check_cases(VEXA_EVERY_LETTER, {
                                       {{"-fv", "unit"}, 2, {1, 1, -1}},
                                       {{"-vvv", "unit"}, 2, {0, 1, -1}},
                                       {{"-v", "-f", "unit"}, 3, {1, 1, -1}},
                                       {{"unit", "-fv"}, 1, {}},
                                       // "-" names no option at all and is passed over
                                       {{"-", "unit"}, 2, {}},
                                       {{"-", "-v", "unit"}, 3, {0, 1, -1}},
                                       // one letter no option has spoils the argument
                                       {{"-verbose", "unit"}, -1, {}},
                                       {{"-fx", "unit"}, -1, {}},
                                       {{"-xf", "unit"}, -1, {}},
                                       {{"--", "unit"}, -1, {}},
                                       {{"-f-", "unit"}, -1, {}},
                                   });
}

TEST(ReadOptions, AnOptionWithANumberTakesTheNextArgument)
{
    check_cases(VEXA_FIRST_LETTER,
                {
                    {{"-n", "5", "unit"}, 3, {0, 0, 5}},
                    {{"-n", "5", "-v", "unit"}, 4, {0, 1, 5}},
                    {{"-v", "-n", "0", "unit"}, 4, {0, 1, 0}},
                    {{"-n", "5", "-n", "7", "unit"}, 5, {0, 0, 7}},
                    // the next argument is the number even when it starts with '-'
                    {{"-n", "-3", "unit"}, 3, {0, 0, -3}},
                    {{"-number", "2", "unit"}, 3, {0, 0, 2}},
                    {{"-n", "", "unit"}, 3, {0, 0, 0}},  // an empty text reads as 0
                    // an option whose number is missing
                    {{"-n"}, -1, {}},
                    {{"-v", "-n"}, -1, {}},
                    // after the number, the operands
                    {{"-n", "2"}, 3, {0, 0, 2}},
                });
    check_cases(VEXA_EVERY_LETTER, {
                                       {{"-vn", "2", "unit"}, 3, {0, 1, 2}},
                                       {{"-nv", "2", "unit"}, 3, {0, 1, 2}},
                                       {{"-nn", "2", "3", "unit"}, 4, {0, 0, 3}},
                                       {{"-fn"}, -1, {}},
                                   });
}

// A number that is not one ends the program at once, as the program's later checks
// would: an unknown option after it is never reached.
TEST(ReadOptions, AnOptionsNumberThatIsNoNumberEndsTheProgram)
{
    struct Ending {
        std::initializer_list<const char *> arguments;
        const char *text;  // what checked_atoi refused
    } endings[] = {
        {{"-n", "abc", "-x", "unit"}, "abc"},
        {{"-n", "-v", "unit"}, "-v"},
        {{"-v", "-n", "12x"}, "12x"},
    };
    for (const Ending &ending : endings) {
        Child_outcome child = run_in_child([&ending] {
            Command_line line(ending.arguments);
            Values values;
            read_into(&values, &line, VEXA_FIRST_LETTER);
        });
        EXPECT_TRUE(child.paused_in_die) << ending.text;
        EXPECT_EQ(child.err, std::string("attempted to convert '") + ending.text +
                                 "' to an integer\ncan't convert value to an integer\n"
                                 "Press ^c (or wait 30 seconds)\n");
    }
    // An unknown option before the number is found first.
    Command_line line({"-x", "-n", "abc", "unit"});
    Values values;
    EXPECT_EQ(read_into(&values, &line, VEXA_FIRST_LETTER), -1);
    EXPECT_EQ(values.n, -1);
}
