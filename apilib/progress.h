// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// A status line for long runs (an upload, a file played, a recording, a capture): shown on
// standard error only when it is a terminal, redrawn in place with a carriage return, and
// erased before any other text the programs print, so that no message is broken. When
// standard error is no terminal nothing of it is ever written.

// A loop uses it so (a sender of packets, here of a selection of `total`):
//     progress_start();
//     for (...) {
//         ...send one...
//         if (progress_due(PROGRESS_INTERVAL_MS))
//             progress_draw("sent %llu of %llu packets, %.0f packets/s", sent, total,
//                           sent / progress_elapsed());
//     }
//     progress_clear();

#include <cstddef>
#include <cstdint>
#include <cstdio>

// How often a line is redrawn at most.
constexpr int PROGRESS_INTERVAL_MS = 250;

// Starts the line's clock (the rate and the time left count from here) and finds out
// whether standard error is a terminal. Returns 1 when the line will be shown.
int progress_start(void);

// 1 when the line is shown and at least `interval_ms` have passed since it was last
// drawn (the first one is due at once); the caller then draws it with progress_draw.
int progress_due(int interval_ms);

// Draws the line in place of the last one, cut to fit 79 columns. Nothing when standard
// error is no terminal.
[[gnu::format(printf, 1, 2)]] void progress_draw(const char *format, ...);

// Erases the line, if one is shown, and leaves the cursor at the start of the row.
void progress_clear(void);

// Seconds since progress_start.
double progress_elapsed(void);

// An amount of bytes as a person reads it: "512 B", "12.3 kB", "45.6 MB", "1.2 GB".
void progress_amount(char *buffer, size_t size, uint64_t bytes);

// A duration in whole seconds as "m:ss" or, from an hour on, "h:mm:ss".
void progress_duration(char *buffer, size_t size, int64_t seconds);

// Writes a text to its stream as platform_write_text does, erasing a shown line first:
// in the same write when the text goes to standard error.
int progress_write_text(FILE *stream, const char *text, size_t length);
