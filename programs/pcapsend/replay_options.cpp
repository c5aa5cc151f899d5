// SPDX-License-Identifier: BSD-2-Clause
// The replay's command line (see replay_options.h).

#include "replay_options.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static Replay_parse_result refuse(Replay_command_line *line, const char *format, ...)
{
    if (line->refusal[0] != '\0')
        return REPLAY_REFUSED;  // the first bad value is the one reported
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line->refusal, sizeof line->refusal, format, arguments);
    va_end(arguments);
    return REPLAY_REFUSED;
}

// A decimal number above 0 that is the whole text.
static bool positive_decimal(const char *text, double *value)
{
    char *end;
    errno = 0;
    double v = strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(v) || v <= 0)
        return false;
    *value = v;
    return true;
}

// Digits only (no sign, no space), within 64 bits; the empty text is none.
static bool count_of(const char *text, size_t length, uint64_t *value)
{
    uint64_t v = 0;
    if (length == 0)
        return false;
    for (size_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        unsigned digit = static_cast<unsigned>(text[i] - '0');
        if (v > (UINT64_MAX - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

// FIRST-LAST, FIRST-, -LAST or N (that packet alone).
static Replay_parse_result read_range(const char *text, Replay_command_line *line)
{
    Replay_options &o = line->options;
    const char *dash = strchr(text, '-');
    size_t first_length = dash ? static_cast<size_t>(dash - text) : strlen(text);
    const char *last = dash ? dash + 1 : text;
    bool good = (first_length == 0 || count_of(text, first_length, &o.first)) &&
                (dash == nullptr || *last == '\0' || count_of(last, strlen(last), &o.last)) &&
                (dash != nullptr || count_of(text, first_length, &o.last)) &&
                (dash == nullptr || first_length > 0 || *last != '\0');
    if (!good)
        return refuse(line,
                      "-i needs the packets' numbers as FIRST-LAST (either may be left out), "
                      "not '%s'",
                      text);
    if (o.first == 0 || (o.last == 0 && (dash == nullptr || *last != '\0')))
        return refuse(line, "-i %s: packets are numbered from 1", text);
    if (o.last != 0 && o.first > o.last)
        return refuse(line, "-i %s: the first packet comes after the last", text);
    o.range_given = true;
    return REPLAY_PARSED;
}

// The value of option `letter`, given as `value`.
static Replay_parse_result read_value(char letter, const char *value, Replay_command_line *line)
{
    Replay_options &o = line->options;
    if (letter == 'x') {
        o.speed_given = true;
        if (!positive_decimal(value, &o.speed))
            return refuse(line, "-x needs a factor above 0 (2 is twice as fast), not '%s'", value);
    } else if (letter == 'r') {
        if (!positive_decimal(value, &o.rate))
            return refuse(line, "-r needs a rate of MSUs a second above 0, not '%s'", value);
        if (1e9 / o.rate > static_cast<double>(LONGEST_WAIT_NS))
            return refuse(line, "-r %s: less than one MSU a day; the longest wait is a day", value);
    } else if (letter == 'L') {
        if (!count_of(value, strlen(value), &o.loops))
            return refuse(line, "-L needs a count of 0 or more (0: until interrupted), not '%s'",
                          value);
    } else {
        return read_range(value, line);
    }
    return REPLAY_PARSED;
}

Replay_parse_result parse_replay_command_line(int argc, char **argv, Replay_command_line *line)
{
    Replay_options &o = line->options;
    Replay_parse_result result = REPLAY_PARSED;
    int next = 1;
    while (next < argc && argv[next][0] == '-') {
        char letter = argv[next++][1];
        if (letter == 'v') {
            line->verbose = 1;
        } else if (letter == 'f') {
            line->no_fcs = 1;
        } else if (letter == 't') {
            o.timed = o.any = true;
        } else if (letter == 'x' || letter == 'r' || letter == 'L' || letter == 'i') {
            if (next >= argc)
                return REPLAY_USAGE;
            o.any = true;
            Replay_parse_result value = read_value(letter, argv[next++], line);
            if (result == REPLAY_PARSED)
                result = value;
        } else {
            return REPLAY_USAGE;
        }
    }
    line->first_operand = next;
    if (argc - next != 4)
        return REPLAY_USAGE;
    if (result != REPLAY_PARSED)
        return result;
    if (o.speed_given && !o.timed)
        return refuse(line, "-x FACTOR speeds up the capture's own timing: it needs -t");
    if (o.timed && o.rate > 0)
        return refuse(line, "-t and -r exclude each other: -t keeps the capture's timing, "
                            "-r sends at a fixed rate instead");
    return REPLAY_PARSED;
}
