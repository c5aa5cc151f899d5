// SPDX-License-Identifier: BSD-2-Clause
// sigtap's channel arguments: spans, timeslot lists and SDH high-order paths.

#define VEXA_SOURCE_FILE "sigtap"
#include "options.h"

#include "platform.h"
#include "scan_number.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

// die with a message that names what was given: one line, put together before it is
// printed, so that it reaches the error stream (or the error sink) whole.
[[noreturn]] [[gnu::format(printf, 1, 2)]] static void die_about(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string message(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    vsnprintf(message.data(), message.size() + 1, format, args);
    va_end(args);
    die(message.c_str());
}

// Matches "sdh" in lower case anywhere in the text, not just at its start.
int is_sdh_name(const char *text)
{
    return strstr(text, "sdh") != nullptr;
}

// Either "pcm" or a single capital A to D is enough, so "1A" and "pcm1A" both pass, while a
// timeslot list such as "1-15,17" has neither and fails. The argument loop relies on this to tell
// spans from lists.
int is_span_name(const char *text)
{
    return strstr(text, "pcm") != nullptr || strpbrk(text, "ABCD") != nullptr;
}

int is_filename_a_pipe(const char *name)
{
    return platform_pipe_prefix(name) != 0;
}

// Reads one piece of a timeslot list ("5" or "17-31") and appends its timeslots.
static void append_piece(const char *piece, int *timeslots, int *count)
{
    const char *p = piece;
    int start, end;
    if (!scan_int(&p, &start)) {
        die_about("Got %s when expecting a timeslot. Abort.", piece);
    }
    end = start;
    if (*p == '-') {
        p++;
        scan_int(&p, &end);  // "5-" is the single timeslot 5
    }
    if (start > end) {
        die_about("timeslot range %s in unexpected format.Abort.", piece);
    }
    if (start < 1 || end > MAX_TIMESLOTS)
        die("Timeslot outside expected range 1..31. Abort.");
    if (end - start + 1 > MAX_TIMESLOTS - *count)
        die("Too many timeslots specified. Abort.");
    for (int ts = start; ts <= end; ts++)
        timeslots[(*count)++] = ts;
}

// The number of comma-separated pieces of a timeslot argument.
static int count_pieces(const char *text)
{
    int n = 1;
    for (const char *p = text; *p; p++)
        n += *p == ',';
    return n;
}

void argument_to_ts_array(const char *text, int *timeslots, int *count)
{
    *count = 0;
    // The argument is split before any piece is read: too many pieces is the first refusal.
    if (count_pieces(text) > MAX_TIMESLOT_PIECES)
        die("Too many timeslots specified. Abort.");
    for (;;) {
        int length = static_cast<int>(strcspn(text, ","));
        if (length > MAX_PIECE_LENGTH) {  // longer than any timeslot or range
            die_about("Got %.*s when expecting a timeslot. Abort.", length, text);
        }
        char piece[MAX_PIECE_LENGTH + 1];
        memcpy(piece, text, length);
        piece[length] = '\0';
        append_piece(piece, timeslots, count);
        if (text[length] == '\0')
            return;
        text += length + 1;
    }
}

static void append_channel(Channel *channels, int *count, const char *span, const int *timeslots,
                           int n_timeslots)
{
    if (*count >= MAX_CHANNELS)
        die("Attempted to start too many signalling channels. Abort.");
    Channel *c = &channels[(*count)++];
    c->span = span;
    // Copies the whole array whatever n_timeslots is, so callers must pass a full-size one; the
    // unused entries are zero. The span above is kept as a pointer, so the argument string must
    // outlive the channel.
    memcpy(c->timeslots, timeslots, sizeof c->timeslots);
    c->n_timeslots = n_timeslots;
}

void check_span_name_length(const char *span)
{
    if (strlen(span) > MAX_SPAN_NAME_LENGTH) {
        die_about("Span name %s is longer than %d characters. Abort.", span, MAX_SPAN_NAME_LENGTH);
    }
}

// Returns how many arguments were consumed: one for an SDH path, otherwise all but the last of the
// n, which is left to the caller.
int arguments_to_channels(int n, char **args, Channel *channels, int *count)
{
    int n_channel_args = n - 1;
    if (is_sdh_name(args[0])) {
        int none[MAX_TIMESLOTS] = {0};
        append_channel(channels, count, args[0], none, 0);
        return 1;
    }
    if (!is_span_name(args[0]))
        die("Must specify at least one E1/T1 or SDH interface, e.g. '1A'. Abort.");

    // Consecutive spans form a group, and each list that follows applies to every span in it. "1A
    // 1B 1-3 5 2A 7" yields 1A:1-3, 1B:1-3, 1A:5, 1B:5 and 2A:7.
    const char *group[MAX_SPANS_IN_GROUP];
    int group_size = 0;
    int list_read = 0;  // a timeslot list has been read since the group began
    for (int i = 0; i < n_channel_args; i++) {
        if (is_span_name(args[i])) {
            // The group is cleared only when a span follows a list, so that several lists in a row
            // share the same spans.
            if (list_read) {
                group_size = 0;
                list_read = 0;
            }
            if (group_size == MAX_SPANS_IN_GROUP)
                die("Too many interfaces given");
            check_span_name_length(args[i]);
            group[group_size++] = args[i];
            continue;
        }
        int timeslots[MAX_TIMESLOTS] = {0};
        int n_timeslots = 0;
        argument_to_ts_array(args[i], timeslots, &n_timeslots);
        list_read = 1;
        for (int g = 0; g < group_size; g++)
            append_channel(channels, count, group[g], timeslots, n_timeslots);
    }
    // Covers the whole table, including channels that were already in it before this call.
    check_for_overlapping_channels(channels, *count);
    return n - 1;
}

// The first timeslot of `a` that `b` uses too, or 0.
static int first_shared_timeslot(const Channel *a, const Channel *b)
{
    for (int i = 0; i < a->n_timeslots; i++)
        for (int j = 0; j < b->n_timeslots; j++)
            if (a->timeslots[i] == b->timeslots[j])
                return a->timeslots[i];
    // Zero can mean "none" because accepted timeslots start at 1. SDH channels have no timeslots,
    // so they never conflict here.
    return 0;
}

void check_for_overlapping_channels(const Channel *channels, int count)
{
    for (int i = 0; i < count; i++) {
        for (int j = i + 1; j < count; j++) {
            if (strcmp(channels[i].span, channels[j].span) != 0)
                continue;
            int shared = first_shared_timeslot(&channels[i], &channels[j]);
            if (shared) {
                die_about("Input %s:%d was specified twice. Abort.", channels[i].span, shared);
            }
        }
    }
}

void print_channels(const Channel *channels, int count)
{
    for (int i = 0; i < count; i++) {
        const Channel *c = &channels[i];
        std::string timeslots = c->n_timeslots == 0 ? "0" : "";
        for (int t = 0; t < c->n_timeslots; t++)
            timeslots += (t ? "," : "") + std::to_string(c->timeslots[t]);
        vexa_print(stderr, "monitoring %s:%s interface_id=%d\n", c->span, timeslots.c_str(), i);
    }
}
