// Fatal errors, checked allocation and number conversion, the assertion report.

#define VEXA_SOURCE_FILE "vexa_apilib"
#include "platform.h"
#include "vexa_internal.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#ifdef VEXA_FUZZ_HOOKS
// Fuzz build only (fuzz/): the fuzz target turns an assertion stop into an exception
// it catches, and follows the blocks allocated here so that it can release those of a
// stopped parse. Normal builds never define VEXA_FUZZ_HOOKS.
[[noreturn]] void fuzz_assertion_stop(void);
void fuzz_block_allocated(void *block);
#define FUZZ_ASSERTION_STOP() fuzz_assertion_stop()
#define FUZZ_BLOCK_ALLOCATED(block) fuzz_block_allocated(block)
#else
#define FUZZ_ASSERTION_STOP() ((void)0)
#define FUZZ_BLOCK_ALLOCATED(block) ((void)0)
#endif

void vexa_assert_fail(const char *check, const char *source_file, int line)
{
    fprintf(stderr, "Assertion failed: %s, file %s, line %d\n", check, source_file, line);
    fflush(stderr);
    FUZZ_ASSERTION_STOP();
    abort();
}

static int die_pauses = 1;

void die_without_pause(void)
{
    die_pauses = 0;
}

void die(const char *message)
{
    fprintf(stderr, "%s\n", message);
    if (die_pauses) {
        fprintf(stderr, "Press ^c (or wait 30 seconds)\n");
        fflush(stderr);
        sleep_seconds(30);
    }
    exit(-1);
}

void sleep_seconds(int seconds)
{
    if (seconds <= 0)
        return;
    platform_sleep_ms(static_cast<unsigned>(seconds) * 1000u);
}

void *checked_malloc(size_t size)
{
    void *block = malloc(size ? size : 1);
    if (block == nullptr)
        die("malloc failed. Out of memory?");
    FUZZ_BLOCK_ALLOCATED(block);
    return block;
}

void *checked_realloc(void *block, size_t size)
{
    void *resized = realloc(block, size ? size : 1);
    if (resized == nullptr)
        die("realloc failed. Out of memory?");
    FUZZ_BLOCK_ALLOCATED(resized);
    return resized;
}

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
        fprintf(stderr, "attempted to convert '%s' to an integer\n", text);
        die("can't convert value to an integer");
    }
    return value;
}
