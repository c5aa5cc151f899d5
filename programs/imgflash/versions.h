// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Firmware versions as release file names and images carry them ("vexa2_system_33c"),
// and the rules that say which release the running image can install.

// A firmware version: a number and a letter, the letter folded to lower case.
struct Version {
    int number;
    char letter;
};

constexpr Version NO_VERSION = {0, ' '};

int at_least(Version version, Version minimum);
// Reads a decimal number and the character right after it, as "%d%c" would, but
// clamped to the range of int. Returns how many of the two were read.
int scan_number_and_letter(const char *text, Version *version);
// The version after the first "_" of a text: "vexa2_system_33c.vexa" gives 33c; a
// warning on the error stream when it cannot be read.
Version extract_version(const char *text);
// The row of the dependency table an architecture belongs to (a warning and 6 when
// it is unknown).
int hardware_code(const char *architecture);
// 1 when the running image's version is new enough to install the release, 0 when it
// is too old (each said on the error stream); the program ends when no row applies.
int versions_compatible(const char *architecture, int failsafe_target, const char *running_text,
                        const char *release_name);
// The family word and generation digit ("vexa2") agree, letter case aside.
int same_family(const char *architecture, const char *release);
