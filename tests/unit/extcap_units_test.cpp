// SPDX-License-Identifier: BSD-2-Clause
// The units file's reader: the units a text gives, and what it says of each line it
// skips.
#include "units.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> reports;

void keep(const char *text)
{
    reports.push_back(text);
}

// The units of `text` as "name address description" lines, and the reports.
std::string read_text(const std::string &text, Units *units)
{
    reports.clear();
    FILE *in = fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (text.empty())
        in = fopen("/dev/null", "r");
    read_units(in, "units", units, keep);
    fclose(in);
    std::string listed;
    for (int i = 0; i < units->count; i++)
        listed += std::string(units->entries[i].name) + "|" + units->entries[i].address + "|" +
                  units->entries[i].description + "\n";
    return listed;
}

struct Case {
    const char *text;
    const char *units;
    const char *report;  // "" when none
};

const Case cases[] = {
    {"lab1 192.0.2.7 Lab unit\n", "lab1|192.0.2.7|Lab unit\n", ""},
    {"  lab1\t192.0.2.7\t\tLab\tunit  \n", "lab1|192.0.2.7|Lab unit\n", ""},
    {"lab1 192.0.2.7 # a comment\n", "lab1|192.0.2.7|\n", ""},
    {"# lab1 192.0.2.7\n\n   \n", "", ""},
    {"lab1 192.0.2.7\r\n", "lab1|192.0.2.7|\n", ""},
    {"lab1 unit.example.invalid\n", "lab1|unit.example.invalid|\n", ""},
    {"lab1 2001:db8::1\n", "lab1|2001:db8::1|\n", ""},
    {"lab unit 192.0.2.7\n", "",
     "units:1: the unit name \"lab unit\" holds a blank; a name is one word (e.g. lab-unit); "
     "line skipped"},
    {"lab1\n", "", "units:1: no address after the unit name lab1; line skipped"},
    {"lab1 a,b\n", "",
     "units:1: the address \"a,b\" of unit lab1 is no IP address or host name; line skipped"},
    {"lab1 1.2.3.4\nlab1 1.2.3.5\n", "lab1|1.2.3.4|\n",
     "units:2: the unit name lab1 is given on line 1 already; line skipped"},
    {"lab-1 1.2.3.4\nlab.1 1.2.3.5\n", "lab-1|1.2.3.4|\n",
     "units:2: the unit names lab.1 and lab-1 (line 1) are one to Wireshark, whose preferences "
     "name both extcap.vexa_lab_1; line skipped"},
    {"lab1 1.2.3.4 {x\n", "",
     "units:1: the description holds a brace, which Wireshark's interface list cannot show (unit "
     "lab1); line skipped"},
};

TEST(ExtcapUnits, LinesAsUnits)
{
    static Units units;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_text(c.text, &units), c.units);
        std::string expected = c.report;
        EXPECT_EQ(reports, expected.empty() ? std::vector<std::string>{}
                                            : std::vector<std::string>{expected});
    }
}

TEST(ExtcapUnits, ALongLineIsSkippedWhole)
{
    static Units units;
    std::string text = "lab1 1.2.3.4 " + std::string(2000, 'x') + " next 1.2.3.5\nlab2 1.2.3.6\n";
    EXPECT_EQ(read_text(text, &units), "lab2|1.2.3.6|\n");
    EXPECT_EQ(reports, std::vector<std::string>{
                           "units:1: the line is longer than 1024 characters; line skipped"});
    std::string longest = "lab1 1.2.3.4 " + std::string(1024 - 13, 'x') + "\n";
    EXPECT_EQ(read_text(longest, &units), "lab1|1.2.3.4|" + std::string(1024 - 13, 'x') + "\n");
    EXPECT_TRUE(reports.empty());
}

TEST(ExtcapUnits, ManyUnitsAreCutWithOneReport)
{
    static Units units;
    std::string text;
    for (int i = 0; i < MAX_UNITS + 5; i++)
        text += "u" + std::to_string(i) + " 10.0.0.1\n";
    read_text(text, &units);
    EXPECT_EQ(units.count, MAX_UNITS);
    EXPECT_EQ(reports, std::vector<std::string>{
                           "units:129: more than 128 units: this one and those after it are "
                           "left out"});
}

TEST(ExtcapUnits, InterfacesAndPreferenceNames)
{
    static Units units;
    read_text("lab1 1.2.3.4\nLab.2 1.2.3.5\n", &units);
    ASSERT_NE(find_unit(&units, "vexa-Lab.2"), nullptr);
    EXPECT_STREQ(find_unit(&units, "vexa-Lab.2")->address, "1.2.3.5");
    EXPECT_EQ(find_unit(&units, "vexa-lab.2"), nullptr);
    EXPECT_EQ(find_unit(&units, "lab1"), nullptr);
    EXPECT_EQ(find_unit(&units, "vexa"), nullptr);
    EXPECT_EQ(find_unit(&units, nullptr), nullptr);
    char key[40];
    preference_name("vexa-Lab.2", key, sizeof key);
    EXPECT_STREQ(key, "vexa_lab_2");
}

}  // namespace
