// die, checked_atoi and the assertion report.
#include "child_process.h"
#include "vexa_api.h"

#include <gtest/gtest.h>
#include <csignal>

TEST(Die, PrintsMessageAndPauseLineThenWaits)
{
    Child_outcome child = run_in_child([] { die("something broke"); });
    EXPECT_TRUE(child.paused_in_die);
    EXPECT_EQ(child.err, "something broke\nPress ^c (or wait 30 seconds)\n");
    EXPECT_EQ(child.out, "");
}

TEST(CheckedAtoi, ConvertsDecimalNumbers)
{
    struct Case {
        const char *text;
        int value;
    } cases[] = {
        {"42", 42}, {"-7", -7}, {"", 0}, {"  12", 12}, {"+5", 5}, {"0", 0},
        {"99999999999", 2147483647}, {"-99999999999", -2147483647 - 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(checked_atoi(c.text), c.value) << "text '" << c.text << "'";
}

TEST(CheckedAtoi, TrailingCharactersEndTheProgram)
{
    for (const char *text : {"42 ", "12abc", "x", "1.5"}) {
        Child_outcome child = run_in_child([text] { checked_atoi(text); });
        EXPECT_TRUE(child.paused_in_die) << text;
        EXPECT_EQ(child.err, std::string("attempted to convert '") + text +
                                 "' to an integer\ncan't convert value to an integer\n"
                                 "Press ^c (or wait 30 seconds)\n");
    }
}

TEST(CheckedAlloc, ReallocOfNoBlockActsAsMalloc)
{
    char *block = static_cast<char *>(checked_realloc(nullptr, 16));
    ASSERT_NE(block, nullptr);
    block[15] = 'x';
    block = static_cast<char *>(checked_realloc(block, 64));
    EXPECT_EQ(block[15], 'x');
    free(block);
    void *empty = checked_malloc(0);
    EXPECT_NE(empty, nullptr);
    free(empty);
}

TEST(Assertion, ReportsCheckSourceFileAndLineThenAborts)
{
#undef VEXA_SOURCE_FILE
#define VEXA_SOURCE_FILE "vexa_apilib"
    const int line = __LINE__ + 3;
    Child_outcome child = run_in_child([] {
        int n_children = 2;
        vexa_assert(n_children == 1);
    });
    EXPECT_TRUE(child.signalled);
    EXPECT_EQ(child.signal, SIGABRT);
    EXPECT_EQ(child.err, "Assertion failed: n_children == 1, file vexa_apilib, line " +
                             std::to_string(line) + "\n");
}
