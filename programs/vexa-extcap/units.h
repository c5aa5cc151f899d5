// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The units file: named units, one a line, each a capture interface of its own
// ("vexa-NAME") whose unit address is filled in.
//
//     # name    address       description (the rest of the line)
//     lab1      192.0.2.7     Lab unit, rack 3
//
// Fields are separated by blanks; a name holds letters, digits, '_', '.' and '-'; '#'
// starts a comment anywhere on a line, as in /etc/hosts. A malformed line is reported
// (file name and line number) and skipped; the others stay.

#include <cstddef>
#include <cstdio>

constexpr size_t MAX_UNIT_NAME = 32;
constexpr size_t MAX_UNIT_ADDRESS = 255;
constexpr size_t MAX_UNITS_LINE = 1024;  // characters of a line, its newline left out
constexpr int MAX_UNITS = 128;
constexpr size_t MAX_UNITS_PATH = 4096;

// The environment variable that names the units file instead of the usual places.
constexpr const char UNITS_VARIABLE[] = "VEXA_UNITS";

struct Unit_entry {
    char name[MAX_UNIT_NAME + 1];
    char address[MAX_UNIT_ADDRESS + 1];
    char description[MAX_UNITS_LINE + 1];  // "" when the line gives none
    int line;
};

struct Units {
    char path[MAX_UNITS_PATH];  // the file read; "" when there is none
    Unit_entry entries[MAX_UNITS];
    int count;
};

// Receives each problem as one line of text, "FILE:LINE: what" or "FILE: what"; NULL
// where the problems are not shown.
typedef void (*Units_report)(const char *text);

// Reads the units of `in`, named `name` in reports, into `units` (which it empties
// first); every malformed line is reported and skipped.
void read_units(FILE *in, const char *name, Units *units, Units_report report);

// The units file Wireshark's user has: the file $VEXA_UNITS names, else
// $XDG_CONFIG_HOME/vexa/units (~/.config/vexa/units), else /etc/vexa/units, the first
// that exists; then its units. No file: no units, and nothing reported unless
// $VEXA_UNITS names a file that is not there. A file that cannot be read is reported.
void load_units(Units *units, Units_report report);

// The unit whose interface is `interface` ("vexa-NAME"), or NULL.
const Unit_entry *find_unit(const Units *units, const char *interface);

// Wireshark's preference name of an interface's options ("extcap.NAME.option"): the
// name in lower case, every other character than a letter or digit as '_'.
void preference_name(const char *interface, char *out, size_t size);
