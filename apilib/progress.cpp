// SPDX-License-Identifier: BSD-2-Clause
// The status line of long runs: one write per redraw, and its erasure joined to the
// next text printed.

#define VEXA_SOURCE_FILE "vexa_apilib"
#include "progress.h"

#include "platform.h"
#include "vexa_internal.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t WIDTH = 79;

struct Progress {
    int started;
    int terminal;
    int64_t start_ms;
    int64_t drawn_ms;
    size_t shown;  // columns of the line on the screen; 0 when none is shown
};

Progress progress;

// "\r", then `columns` spaces, then "\r": what erases a line of that width.
size_t erasure(char *buffer, size_t columns)
{
    buffer[0] = '\r';
    memset(buffer + 1, ' ', columns);
    buffer[columns + 1] = '\r';
    return columns + 2;
}

}  // namespace

int progress_start(void)
{
    if (!progress.started)
        progress.terminal = platform_is_terminal(stderr);
    progress.started = 1;
    progress.start_ms = platform_monotonic_ms();
    progress.drawn_ms = INT64_MIN / 2;  // the first line is due at once
    return progress.terminal;
}

int progress_due(int interval_ms)
{
    if (!progress.terminal)
        return 0;
    return platform_monotonic_ms() - progress.drawn_ms >= interval_ms;
}

void progress_draw(const char *format, ...)
{
    if (!progress.terminal)
        return;
    char line[WIDTH + 1];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (length < 0)
        return;
    size_t columns = strlen(line);
    // "\r", the line, and spaces over what is left of a longer line before it.
    char text[2 * WIDTH + 2];
    text[0] = '\r';
    memcpy(text + 1, line, columns);
    size_t end = 1 + columns;
    if (progress.shown > columns) {
        memset(text + end, ' ', progress.shown - columns);
        end += progress.shown - columns;
    }
    platform_write_text(stderr, text, end);
    progress.shown = columns > progress.shown ? columns : progress.shown;
    progress.drawn_ms = platform_monotonic_ms();
}

void progress_clear(void)
{
    if (progress.shown == 0)
        return;
    char text[WIDTH + 2];
    platform_write_text(stderr, text, erasure(text, progress.shown));
    progress.shown = 0;
}

double progress_elapsed(void)
{
    return static_cast<double>(platform_monotonic_ms() - progress.start_ms) / 1000.0;
}

void progress_amount(char *buffer, size_t size, uint64_t bytes)
{
    static const char *const units[] = {"kB", "MB", "GB", "TB"};
    if (bytes < 1000) {
        snprintf(buffer, size, "%" PRIu64 " B", bytes);
        return;
    }
    double amount = static_cast<double>(bytes) / 1000.0;
    size_t unit = 0;
    while (amount >= 999.95 && unit + 1 < sizeof units / sizeof units[0]) {
        amount /= 1000.0;
        unit++;
    }
    snprintf(buffer, size, "%.1f %s", amount, units[unit]);
}

void progress_duration(char *buffer, size_t size, int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    if (seconds >= 3600)
        snprintf(buffer, size, "%" PRId64 ":%02d:%02d", seconds / 3600,
                 static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
    else
        snprintf(buffer, size, "%d:%02d", static_cast<int>(seconds / 60),
                 static_cast<int>(seconds % 60));
}

int progress_write_text(FILE *stream, const char *text, size_t length)
{
    if (progress.shown == 0)
        return platform_write_text(stream, text, length);
    if (stream != stderr) {
        progress_clear();
        return platform_write_text(stream, text, length);
    }
    char *joined = static_cast<char *>(checked_malloc(WIDTH + 2 + length));
    size_t start = erasure(joined, progress.shown);
    memcpy(joined + start, text, length);
    progress.shown = 0;
    int result = platform_write_text(stderr, joined, start + length);
    free(joined);
    return result;
}
