// SPDX-License-Identifier: BSD-2-Clause
// Fatal errors, checked allocation and number conversion, the assertion report.

#define VEXA_SOURCE_FILE "vexa_apilib"
#include "fuzz_hooks.h"
#include "platform.h"
#include "vexa_internal.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

// The one hook a front end may set; none: the error stream, die's pause.
static VEXA_error_sink error_sink = nullptr;

void vexa_set_error_sink(VEXA_error_sink sink)
{
    error_sink = sink;
}

void vexa_assert_fail(const char *check, const char *source_file, int line)
{
    char report[600];
    snprintf(report, sizeof report, "Assertion failed: %s, file %s, line %d", check, source_file,
             line);
    if (error_sink != nullptr) {
        error_sink(VEXA_DIAG_ASSERTION, report);
    } else {
        vexa_print(stderr, "%s\n", report);
    }
    FUZZ_STOP();
    abort();
}

void die(const char *message)
{
    if (error_sink != nullptr) {
        error_sink(VEXA_DIAG_DIE, message);
        FUZZ_STOP();
        exit(-1);
    }
    vexa_print(stderr, "%s\n", message);
    FUZZ_STOP();
    // Nothing is held any more: Ctrl-C ends the pause at once, as it always does (a
    // request that came before ends the program now).
    platform_release_termination();
    vexa_print(stderr, "Press ^c (or wait 30 seconds)\n");
    sleep_seconds(30);
    exit(-1);
}

void echo_to_error_stream(VEXA_diagnostic kind, const char *text)
{
    // An answer is the unit's text; a command is the program's own.
    if (error_sink != nullptr)
        error_sink(kind, text);
    else if (kind == VEXA_DIAG_COMMAND)
        vexa_print(stderr, "VEXA command: %s\n", text);
    else
        vexa_print_unit_text(stderr, "VEXA response: %s\n", text);
}

void sleep_seconds(int seconds)
{
    if (seconds <= 0)
        return;
    platform_sleep_ms(static_cast<unsigned>(seconds) * 1000u);
}

void *checked_malloc(size_t size)
{
    // malloc(0) may return null, which would pass for exhausted memory; one byte avoids that.
    void *block = malloc(size ? size : 1);
    if (block == nullptr)
        die("malloc failed. Out of memory?");
    FUZZ_BLOCK_ALLOCATED(block);
    return block;
}

void *checked_realloc(void *block, size_t size)
{
    // A null block makes this a plain allocation. After success the old pointer must not be used,
    // since the data may have moved.
    void *resized = realloc(block, size ? size : 1);
    if (resized == nullptr)
        die("realloc failed. Out of memory?");
    FUZZ_BLOCK_ALLOCATED(resized);
    return resized;
}

// Without digits the result is 0 and *end is text; end may be null. Where long has 64 bits,
// "3000000000" comes back as INT_MAX.
int leading_int(const char *text, char **end)
{
    long value = strtol(text, end, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

int checked_atoi(const char *text)
{
    char *end;
    // strtol clamps to the range of long; leading_int clamps again to int, the same on
    // every platform.
    int value = leading_int(text, &end);
    if (*end != '\0') {
        vexa_print(stderr, "attempted to convert '%s' to an integer\n", text);
        die("can't convert value to an integer");
    }
    return value;
}
