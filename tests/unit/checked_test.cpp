// SPDX-License-Identifier: BSD-2-Clause
// die, checked_atoi and the assertion report.
#include "child_process.h"
#include "vexa_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

TEST(Die, PrintsMessageAndPauseLineThenWaits)
{
    Child_outcome child = run_in_child([] { die("something broke"); });
    EXPECT_TRUE(child.paused_in_die);
    EXPECT_EQ(child.err, "something broke\nPress ^c (or wait 30 seconds)\n");
    EXPECT_EQ(child.out, "");
}

// A sink of the tests' own: each text it receives, marked with its kind, on standard
// output, so that what the library itself prints on the error stream stays apart.
static void sink_to_stdout(VEXA_diagnostic kind, const char *text)
{
    // Indexed by kind, so the order must follow the values of VEXA_diagnostic; a kind outside 0 to
    // 3 would read past the array.
    static const char *const names[] = {"die", "assertion", "command", "response"};
    printf("%s: %s\n", names[kind], text);
    // abort() need not flush stdio, so without this the assertion's text could be lost in the
    // buffer when standard output is not a terminal.
    fflush(stdout);
}

TEST(ErrorSink, TakesWhatTheLibraryPrintsAndEndsAtOnce)
{
#undef VEXA_SOURCE_FILE
// vexa_assert reports this name as its file. The __LINE__ + 8 below must land on the row that
// holds the assertion, so a line added or removed between the two, even a comment, makes the
// expected number wrong.
#define VEXA_SOURCE_FILE "vexa_apilib"
    // clang-format off
    const int line = __LINE__ + 8;
    struct Case {
        const char *name;
        void (*call)();
        const char *out;
        bool exited;      // else: aborted
    } cases[] = {
        {"die", [] { die("refused"); }, "die: refused\n", true},
        {"assertion", [] { int n_children = 2; vexa_assert(n_children == 1); },
         "assertion: Assertion failed: n_children == 1, file vexa_apilib, line ", false},
        {"conversion", [] { checked_atoi("12x"); }, "die: can't convert value to an integer\n", true},
    };
    // clang-format on
    for (const Case &c : cases) {
        Child_outcome child = run_in_child([&c] {
            vexa_set_error_sink(sink_to_stdout);
            c.call();
        });
        EXPECT_FALSE(child.paused_in_die) << c.name;
        EXPECT_FALSE(child.timed_out) << c.name;
        if (c.exited) {
            EXPECT_TRUE(child.exited) << c.name;
            EXPECT_EQ(child.exit_status, 255) << c.name;
            EXPECT_EQ(child.out, c.out) << c.name;
        } else {
            EXPECT_TRUE(child.signalled) << c.name;
            EXPECT_EQ(child.signal, SIGABRT) << c.name;
            EXPECT_EQ(child.out, c.out + std::to_string(line) + "\n") << c.name;
        }
        // checked_atoi's own first line is not die's: it stays on the error stream.
        EXPECT_EQ(child.err,
                  c.call == cases[2].call ? "attempted to convert '12x' to an integer\n" : "")
            << c.name;
    }
}

TEST(ErrorSink, NullRestoresDiesPause)
{
    // Both calls run in the same child, so the null must undo the sink just set: the text is back
    // on the error stream and the sink prints nothing.
    Child_outcome child = run_in_child([] {
        vexa_set_error_sink(sink_to_stdout);
        vexa_set_error_sink(nullptr);
        die("pausing again");
    });
    EXPECT_TRUE(child.paused_in_die);
    EXPECT_EQ(child.err, "pausing again\nPress ^c (or wait 30 seconds)\n");
    EXPECT_EQ(child.out, "");
}

// die must really pause after its two lines, not end at once: the child is still
// there well after the pause line, until it is interrupted as a user would.
TEST(Die, PausesAfterThePauseLineUntilInterrupted)
{
    // A plain fork and pipe, because the parent has to look at the child while it is still
    // pausing, not after its end.
    int err_pipe[2];
    ASSERT_EQ(pipe(err_pipe), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err_pipe[1], STDERR_FILENO);
        close(err_pipe[0]);
        close(err_pipe[1]);
        // die must not return here, or the child would run on into the parent's half of the test.
        die("pausing");
    }
    // As long as the parent held a write end, read would never report the end of the stream, and a
    // child that ended early would leave the loop below blocked.
    close(err_pipe[1]);
    std::string err;
    char buffer[256];
    while (err.find("Press ^c (or wait 30 seconds)\n") == std::string::npos) {
        ssize_t got = read(err_pipe[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        err.append(buffer, static_cast<size_t>(got));
    }
    close(err_pipe[0]);
    EXPECT_EQ(err, "pausing\nPress ^c (or wait 30 seconds)\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has ended;
    // the 700 ms are far short of the 30 seconds.
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "die ended without its pause";
    kill(pid, SIGINT);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
}

TEST(SleepSeconds, WaitsWholeSeconds)
{
    // The upper limits leave slack for a busy machine, yet a wait one second too long still
    // exceeds them.
    struct Case {
        int seconds;
        int min_ms;
        int max_ms;
    } cases[] = {{0, 0, 200}, {1, 1000, 1800}, {-5, 0, 200}};  // negative: no wait at all
    for (const Case &c : cases) {
        auto start = std::chrono::steady_clock::now();
        sleep_seconds(c.seconds);
        auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
        EXPECT_GE(waited, c.min_ms) << c.seconds;
        EXPECT_LE(waited, c.max_ms) << c.seconds;
    }
}

TEST(CheckedAtoi, ConvertsDecimalNumbers)
{
    // An empty text gives 0, and a number beyond int is held at the nearer limit: 99999999999
    // becomes 2147483647. The lowest int is written as a subtraction because 2147483648 alone does
    // not fit an int.
    struct Case {
        const char *text;
        int value;
    } cases[] = {
        {"42", 42},
        {"-7", -7},
        {"", 0},
        {"  12", 12},
        {"+5", 5},
        {"0", 0},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483647 - 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(checked_atoi(c.text), c.value) << "text '" << c.text << "'";
}

TEST(CheckedAtoi, TrailingCharactersEndTheProgram)
{
    // A blank after the number is refused although blanks before it are accepted, and "x", with no
    // digits, fails where the empty text passes.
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
    // C lets malloc(0) return null; checked_malloc must neither pass that on nor take it for a
    // failure.
    void *empty = checked_malloc(0);
    EXPECT_NE(empty, nullptr);
    free(empty);
}

// An allocation the system refuses ends the program through die with its own
// message. (The address sanitizer stops such a request itself, before malloc could
// report the failure, so there is nothing to check under it.)
TEST(CheckedAlloc, RefusedAllocationEndsTheProgram)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer refuses the request itself";
#endif
    // Larger than malloc can grant. volatile keeps the compiler from seeing the size and judging
    // the call itself, and static lets the lambdas use it without a capture.
    static volatile size_t too_much = SIZE_MAX - 4096;
    struct Case {
        const char *message;
        void (*call)();
    } cases[] = {
        {"malloc failed. Out of memory?\n", [] { checked_malloc(too_much); }},
        {"realloc failed. Out of memory?\n", [] { checked_realloc(nullptr, too_much); }},
        {"realloc failed. Out of memory?\n", [] { checked_realloc(checked_malloc(16), too_much); }},
    };
    for (const Case &c : cases) {
        Child_outcome child = run_in_child(c.call);
        EXPECT_TRUE(child.paused_in_die) << c.message;
        EXPECT_EQ(child.err, std::string(c.message) + "Press ^c (or wait 30 seconds)\n");
    }
}

TEST(Assertion, ReportsCheckSourceFileAndLineThenAborts)
{
#undef VEXA_SOURCE_FILE
#define VEXA_SOURCE_FILE "vexa_apilib"
    // The + 3 leads to the vexa_assert line inside the lambda, so nothing may be inserted between.
    // No sink is set here, so the report goes to the error stream.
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
