// SPDX-License-Identifier: BSD-2-Clause
// Firmware versions and the dependency table (see versions.h).

#define VEXA_SOURCE_FILE "imgflash"
#include "versions.h"

#include "vexa_api.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Decides whether the running image is new enough to install a given release, and whether a
// release fits the hardware family. The compatibility check turns the architecture into a table
// code, parses both version texts into numbers and letters, then looks up the minimum running
// version in the dependency table. Parsing problems show up as version number 0, which is below
// every version number in that table. The family check uses no versions and stands alone.
constexpr char FOLD = 0x20;  // folds an ASCII letter to lower case

// For a hardware code and target image: a release at least `release` needs the image
// that runs the installation to be at least `running`. The last row that applies wins.
struct Dependency {
    int code;
    int failsafe_target;
    Version release;
    Version running;
};

// Order matters where rows share a code and target: the higher release must come later. For code
// 2, target 1, release 8a needs 31a, but 9a matches both rows and needs 33a.
const Dependency dependencies[] = {
    {5, 0, {40, 'a'}, {13, 'a'}}, {5, 1, {15, 'a'}, {38, 'a'}}, {4, 0, {40, 'a'}, {13, 'a'}},
    {4, 1, {15, 'a'}, {38, 'a'}}, {3, 0, {36, 'b'}, {9, 'a'}},  {3, 1, {9, 'a'}, {33, 'a'}},
    {2, 0, {36, 'b'}, {7, 'b'}},  {2, 1, {7, 'b'}, {31, 'a'}},  {2, 1, {9, 'a'}, {33, 'a'}},
    {1, 0, {31, 'a'}, {5, '.'}},
};

}  // namespace

int at_least(Version version, Version minimum)
{
    if (version.number != minimum.number)
        return version.number > minimum.number;
    // Compared unsigned so that the order doesn't depend on whether char is signed. A missing
    // letter stays ' ', which sorts below '.' and the letters, so a bare 5 is older than "5.".
    return static_cast<unsigned char>(version.letter) >= static_cast<unsigned char>(minimum.letter);
}

int scan_number_and_letter(const char *text, Version *version)
{
    if (*text < '0' || *text > '9')
        return 0;
    long number = 0;
    for (; *text >= '0' && *text <= '9'; text++)
        number = number < INT_MAX ? number * 10 + (*text - '0') : number;
    version->number = number < INT_MAX ? static_cast<int>(number) : INT_MAX;
    // The letter is left as the caller set it.
    if (*text == '\0')
        return 1;
    version->letter = *text;
    return 2;
}

Version extract_version(const char *text)
{
    Version version = NO_VERSION;
    const char *underscore = strchr(text, '_');
    if (underscore == nullptr)
        return version;
    const char *scan = underscore + 1;
    while (*scan && (*scan < '0' || *scan > '9'))
        scan++;
    int fields = scan_number_and_letter(scan, &version);
    version.letter |= FOLD;
    if (fields != 2)
        vexa_print_unit_text(stderr, "Warning: unable to scan version from: %s\n", scan);
    return version;
}

int hardware_code(const char *architecture)
{
    if (strcmp(architecture, "orla3.0") == 0)
        return 5;
    if (strcmp(architecture, "vexa3.0") == 0)
        return 4;
    if (strcmp(architecture, "vexa2.1") == 0)
        return 3;
    if (strcmp(architecture, "vexa2.0") == 0 || strcmp(architecture, "vexa2") == 0)
        return 2;
    if (strncmp(architecture, "vexa1", 5) == 0)
        return 1;
    fprintf(stderr, "Warning: unknown hardware type. Continuing anyway.\n");
    // No table row has code 6, so versions_compatible ends the program for such hardware.
    return 6;
}

int versions_compatible(const char *architecture, int failsafe_target, const char *running_text,
                        const char *release_name)
{
    int code = hardware_code(architecture);
    Version running = extract_version(running_text);
    Version release = extract_version(release_name);
    Version minimum = NO_VERSION;
    for (const Dependency &row : dependencies)
        if (row.code == code && row.failsafe_target == failsafe_target &&
            at_least(release, row.release))
            minimum = row.running;
    // Still 0 only if no row applied, since every row's running number is above 0.
    if (minimum.number == 0)
        die("Can't detect dependencies. Old release file? Snapshot firmware? Consider '-n'");
    if (at_least(running, minimum)) {
        fprintf(stderr, "Good: card is running %d%c; which is at least the minimum %d%c.\n",
                running.number, running.letter, minimum.number, minimum.letter);
        return 1;
    }
    fprintf(stderr,
            "Bad: hardware is running %d%c which is older than the known minimum %d%c for "
            "this install.\n",
            running.number, running.letter, minimum.number, minimum.letter);
    return 0;
}

int same_family(const char *architecture, const char *release)
{
    for (int i = 0; i < 5; i++) {
        // A text shorter than five characters matches only one that ends at the same place.
        if (architecture[i] == '\0' || release[i] == '\0')
            return architecture[i] == release[i];
        if ((architecture[i] | FOLD) != (release[i] | FOLD))
            return 0;
    }
    return 1;
}
