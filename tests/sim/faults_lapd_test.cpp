// SPDX-License-Identifier: BSD-2-Clause
// The scripted faults of the LAPD layers.

#include <gtest/gtest.h>

#include "faults.h"
#include "options.h"

// Feeds the lapd- lines to fault_parse_line and checks what they leave in the lapd part of a
// Fault_script, which ones are refused, and that the help text shows their syntax.
TEST(SimLapdFaults, ReadsEachKind)
{
    Fault_script s;
    std::string error;
    for (const char *line : {"lapd-release-after 3", "lapd-mdl-error G",
                             "lapd-primitive \\x00\\x05\\x00\\x00\\x21", "lapd-primitive ab c"})
        ASSERT_TRUE(fault_parse_line(line, s, error)) << line << ": " << error;
    EXPECT_EQ(s.lapd.release_after, 3u);
    EXPECT_EQ(s.lapd.mdl_error, 'G');
    // The length 5 is given because the bytes include NULs, which would end a plain literal early.
    // "ab c" shows that a blank belongs to the bytes.
    EXPECT_EQ(s.lapd.primitives,
              (std::vector<std::string>{std::string("\0\x05\0\0\x21", 5), "ab c"}));
}

TEST(SimLapdFaults, RefusesBadLines)
{
    for (const char *line : {"lapd-release-after 0", "lapd-release-after", "lapd-release-after x",
                             "lapd-mdl-error", "lapd-mdl-error P", "lapd-mdl-error a",
                             "lapd-mdl-error AB", "lapd-primitive", "lapd-primitive \\x4"}) {
        Fault_script s;
        std::string error;
        EXPECT_FALSE(fault_parse_line(line, s, error)) << line;
        // The message has to quote the refused line.
        EXPECT_NE(error.find(line), std::string::npos) << error;
    }
}

TEST(SimLapdFaults, HelpNamesThem)
{
    for (const char *kind :
         {"lapd-release-after N", "lapd-mdl-error LETTER", "lapd-primitive BYTES"})
        EXPECT_NE(std::string(sim_usage).find(kind), std::string::npos) << kind;
}
