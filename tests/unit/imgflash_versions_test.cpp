// SPDX-License-Identifier: BSD-2-Clause
// imgflash's version rules: reading a version out of a name, the hardware codes, the
// dependency table (the last matching row wins) and the family test.

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "scripted_peer.h"
#include "versions.h"
#include "vexa_api.h"

TEST(ImgflashVersions, ReadsTheVersionAfterTheFirstUnderscore)
{
    // The digit in the family name is not taken for the version: `vexa2_system_33c` gives 33, and
    // a name without an underscore gives 0, not 2. Whatever character follows the number becomes
    // the letter, even the '.' of `5.vexa`. Clamping still consumes all the digits, so the 'x'
    // after the huge number is found.
    struct Case {
        const char *text;
        int number;
        char letter;
        bool warns;
    } cases[] = {
        {"vexa2_system_33c.vexa", 33, 'c', false},
        {"VEXA2_system_36B.vexa", 36, 'b', false},  // the letter is folded to lower case
        {"vexa2_failsafe_9a", 9, 'a', false},
        {"/path/vexa1_system_5.vexa", 5, '.', false},
        {"vexa2_system_99999999999999x", INT_MAX, 'x', false},  // clamped, not overflowed
        {"vexa2_system_37", 37, ' ', true},                     // no letter after the number
        {"vexa2_system_", 0, ' ', true},                        // no number at all
        {"vexa2-system-33c", 0, ' ', false},                    // no underscore: nothing to read
    };
    for (const Case &c : cases) {
        Version v{};
        std::string err = capture_stderr([&] { v = extract_version(c.text); });
        EXPECT_EQ(v.number, c.number) << c.text;
        EXPECT_EQ(v.letter, c.letter) << c.text;
        // Compares both ways: a row that should warn must begin with the warning, and a quiet row
        // must not.
        EXPECT_EQ(err.find("Warning: unable to scan version from: ") == 0, c.warns)
            << c.text << err;
    }
}

TEST(ImgflashVersions, HardwareCodes)
{
    // `vexa2` and `vexa2.0` share code 2. An unknown or empty name gets 6 with a warning and does
    // not end the program.
    struct Case {
        const char *architecture;
        int code;
    } cases[] = {{"orla3.0", 5}, {"vexa3.0", 4}, {"vexa2.1", 3}, {"vexa2.0", 2},
                 {"vexa2", 2},   {"vexa1.5", 1}, {"vexa9", 6},   {"", 6}};
    for (const Case &c : cases) {
        int code = 0;
        std::string err = capture_stderr([&] { code = hardware_code(c.architecture); });
        EXPECT_EQ(code, c.code) << c.architecture;
        EXPECT_EQ(err == "Warning: unknown hardware type. Continuing anyway.\n", c.code == 6)
            << err;
    }
}

TEST(ImgflashVersions, TheLastMatchingRowGivesTheMinimum)
{
    // In these rows `failsafe_target` 1 goes with a running system image and a failsafe release,
    // and 0 with the reverse. The number outranks the letter, so 8z is older than 9a and 32z older
    // than 33a, while 32z passes a minimum of 31a. Equality is enough, as 9a against 9a shows.
    struct Case {
        const char *architecture;
        int failsafe_target;
        const char *running, *release;
        int compatible;
        const char *said;
    } cases[] = {
        {"vexa2.1", 0, "vexa2_failsafe_9a", "vexa2_system_36b.vexa", 1,
         "Good: card is running 9a; which is at least the minimum 9a.\n"},
        {"vexa2.1", 0, "vexa2_failsafe_8z", "vexa2_system_37a.vexa", 0,
         "Bad: hardware is running 8z which is older than the known minimum 9a for this "
         "install.\n"},
        // two rows match a 9a failsafe release on vexa2: the later one, 33a, wins
        {"vexa2", 1, "vexa2_system_32z", "vexa2_failsafe_9a.vexa", 0,
         "Bad: hardware is running 32z which is older than the known minimum 33a for this "
         "install.\n"},
        {"vexa2", 1, "vexa2_system_32z", "vexa2_failsafe_8a.vexa", 1,
         "Good: card is running 32z; which is at least the minimum 31a.\n"},
        {"orla3.0", 1, "orla3_system_38a", "orla3_failsafe_15a", 1,
         "Good: card is running 38a; which is at least the minimum 38a.\n"},
    };
    for (const Case &c : cases) {
        // -1 is neither possible answer, so a result that was never assigned cannot pass.
        int result = -1;
        std::string err = capture_stderr([&] {
            result = versions_compatible(c.architecture, c.failsafe_target, c.running, c.release);
        });
        EXPECT_EQ(result, c.compatible) << c.release;
        EXPECT_EQ(err, c.said) << c.release;
    }
}

// die's message alone, without its pause.
static void message_only(VEXA_diagnostic, const char *text)
{
    fprintf(stderr, "%s\n", text);
}

TEST(ImgflashVersions, NoMatchingRowEndsTheProgram)
{
    // `EXPECT_EXIT` takes this as a regular expression, so the question marks are escaped; a bare
    // one would make the letter before it optional instead of matching itself.
    const char *message = "Can't detect dependencies. Old release file\\? Snapshot firmware\\? "
                          "Consider '-n'";
    // a release older than every row, and hardware the table does not know
    EXPECT_EXIT((vexa_set_error_sink(message_only),
                 versions_compatible("vexa2.1", 0, "vexa2_failsafe_9a", "vexa2_system_30a")),
                testing::ExitedWithCode(255), message);
    // Version 99a is recent enough, so here it is the hardware that finds no row, although
    // `hardware_code` merely warns about it. The sink is set inside the statement, which runs in
    // the child, so the parent keeps its own.
    EXPECT_EXIT((vexa_set_error_sink(message_only),
                 versions_compatible("vexa9", 0, "vexa9_failsafe_9a", "vexa9_system_99a")),
                testing::ExitedWithCode(255), message);
}

TEST(ImgflashVersions, FamilyIsTheFirstFiveCharactersLetterCaseAside)
{
    // Whatever follows the fifth character is ignored, so `vexa2.1` matches `vexa2_system`. A
    // shorter name does not match as a prefix: `vexa` against `vexa2` differs at the fifth
    // character, where one has already ended. Two empty names count as equal.
    struct Case {
        const char *architecture, *release;
        int same;
    } cases[] = {
        {"vexa2.1", "vexa2_system_36b.vexa", 1},
        {"vexa2.1", "VEXA2_system_36b.vexa", 1},
        {"vexa2.1", "vexa3_system_40a.vexa", 0},
        {"orla3.0", "orla3_failsafe_15a", 1},
        {"vexa", "vexa2_system", 0},
        {"vexa2", "vexa", 0},
        {"", "", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(same_family(c.architecture, c.release), c.same)
            << c.architecture << " " << c.release;
}
