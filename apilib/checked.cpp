// Fatal errors, checked allocation and number conversion, the assertion report.

#define VEXA_SOURCE_FILE "vexa_apilib"
#include "platform.h"
#include "vexa_api.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

void vexa_assert_fail(const char *check, const char *source_file, int line)
{
    fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", check, source_file, line);
    fflush(stderr);
    abort();
}

void die(const char *message)
{
    fprintf(stderr, "%s\n", message);
    fprintf(stderr, "Press ^c (or wait 30 seconds)\n");
    fflush(stderr);
    sleep_seconds(30);
    exit(-1);
}

void sleep_seconds(int seconds)
{
    platform_sleep_ms(static_cast<unsigned>(seconds) * 1000u);
}

void *checked_malloc(size_t size)
{
    void *block = malloc(size ? size : 1);
    if (block == nullptr)
        die("malloc failed. Out of memory?");
    return block;
}

void *checked_realloc(void *block, size_t size)
{
    void *resized = realloc(block, size ? size : 1);
    if (resized == nullptr)
        die("realloc failed. Out of memory?");
    return resized;
}

int checked_atoi(const char *text)
{
    char *end;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (*end != '\0') {
        fprintf(stderr, "attempted to convert '%s' to an integer\n", text);
        die("can't convert value to an integer");
    }
    // strtol clamps to the range of long; clamp again to int, the same on every platform.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}
