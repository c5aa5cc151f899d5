// SPDX-License-Identifier: BSD-2-Clause
// Events: what the unit sends unasked on the control connection. The handling
// common to every handler (failsafe notice, detector results), the default and the
// silent handler, and the calls with which a program waits for events itself.

#define VEXA_SOURCE_FILE "vexa_apilib"
#include "platform.h"
#include "vexa_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

bool attribute_is(VEXA_resp *resp, const char *key, const char *expected)
{
    const char *value = vexa_attribute_value(resp, key);
    return value && strcmp(value, expected) == 0;
}

// Leading decimal digits (with an optional sign); none, or no attribute, read as 0.
int attribute_number(VEXA_resp *resp, const char *key)
{
    const char *value = vexa_attribute_value(resp, key);
    if (value == nullptr)
        return 0;
    return leading_int(value, nullptr);
}

// The layout of the standard library's asctime, from UTC broken-down time.
// Returns 0 when the whole text fitted.
int format_asctime(const struct tm *utc, char *buffer, size_t size)
{
    static const char weekdays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char months[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (utc->tm_wday < 0 || utc->tm_wday > 6 || utc->tm_mon < 0 || utc->tm_mon > 11)
        return -1;
    int n = snprintf(buffer, size, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", weekdays[utc->tm_wday],
                     months[utc->tm_mon], utc->tm_mday, utc->tm_hour, utc->tm_min, utc->tm_sec,
                     1900 + utc->tm_year);
    return n > 0 && static_cast<size_t>(n) < size ? 0 : -1;
}

}  // namespace

int common_event_handler(VEXA_api *api, VEXA_resp *resp)
{
    vexa_assert(api);
    vexa_assert(resp);
    vexa_assert(resp->type == VEXA_RESP_EVENT);
    vexa_assert(resp->n_children == 1);
    VEXA_resp *event = &resp->children[0];
    if (event->type == VEXA_RESP_INFO) {
        if (!attribute_is(event, "reason", "failsafe_mode"))
            return 0;
        api->failsafe = 1;
        return 1;
    }
    if (event->type == VEXA_RESP_TONE && api->detector_callback) {
        api->detector_callback(attribute_or_empty(event, "name"),
                               attribute_number(event, "length"));
        return 1;
    }
    if (event->type == VEXA_RESP_LEVEL && api->detector_callback) {
        api->detector_callback(attribute_or_empty(event, "detector"),
                               attribute_is(event, "state", "noisy") ? 1 : 0);
        return 1;
    }
    return 0;
}

void vexa_event_handler(VEXA_api *api, VEXA_resp *event)
{
    if (common_event_handler(api, event))
        return;
    // The time stamp and the event's printout, at once.
    char stamp[VEXA_TIMESTAMP_SIZE];
    vexa_timestamp(stamp, sizeof stamp);
    Text_out out;
    text_start(&out);
    text_add(&out, "%s", stamp);
    add_tree(&out, event);
    text_show_safely(&out);
    text_write(&out, stderr);
}

void vexa_silent_event_handler(VEXA_api *api, VEXA_resp *event)
{
    common_event_handler(api, event);
}

void vexa_timestamp(char *buffer, size_t size)
{
    time_t now = time(nullptr);
    const struct tm *utc = gmtime(&now);
    if (utc == nullptr || format_asctime(utc, buffer, size) != 0)
        die("asctime failed");
    // The event's printout follows on the same line.
    char *line_end = strrchr(buffer, '\n');
    if (line_end)
        *line_end = ' ';
}

void vexa_print_timestamp(void)
{
    char stamp[VEXA_TIMESTAMP_SIZE];
    vexa_timestamp(stamp, sizeof stamp);
    vexa_print(stderr, "%s", stamp);
}

int vexa_process_event(VEXA_api *api)
{
    vexa_assert(api);
    char buffer[MAX_COMMAND];
    if (next_api_response(api, buffer, sizeof buffer) != 0)
        return 1;
    VEXA_resp *resp = vexa_parse(buffer);
    vexa_assert(resp);
    // Nothing is asked here, so an answer arriving is a broken unit.
    vexa_assert(resp->type == VEXA_RESP_EVENT);
    vexa_assert(api->event_handler);
    api->event_handler(api, resp);
    vexa_free_resp(resp);
    return 0;
}

int vexa_wait_for_event(VEXA_api *api, int milliseconds)
{
    vexa_assert(api);
    if (milliseconds < 0)
        return 0;  // not a time-out the wait accepts; the following read decides
    int readable = 0;
    int result = platform_wait_readable(&api->control_socket, 1, milliseconds, &readable);
    // A failed wait counts as readable: the following read reports the failure.
    return result == 0 ? -1 : 0;
}
