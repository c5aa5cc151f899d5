// SPDX-License-Identifier: BSD-2-Clause
// Which job type runs on the simulated line, and how (see jobs.h).

#include "line/jobs.h"

#include "line/runners.h"

namespace {

struct Runner_entry {
    const char *type;
    Line_job_runner run;
};

// One row per job type that acts on the line.
// clang-format off
const Runner_entry runners[] = {
    {"connection", run_connection},
    {"player", run_player},
    {"recorder", run_recorder},
    {"tone_detector", run_tone_detector},
    {"lapd_layer", run_lapd_layer},
    {"fr_layer", run_fr_layer},
};
// clang-format on

}  // namespace

short line_job_wait(const Line_job_context &context, int fd, Line_tap *tap, int timeout_ms,
                    short events)
{
    // Without a descriptor for the job's end (none could be had) or the tap's items,
    // look again every 20 ms.
    constexpr int fallback_ms = 20;
    if (context.stop)
        return 0;
    pollfd waits[3];
    nfds_t n = 0;
    int fd_at = -1;
    if (fd >= 0) {
        fd_at = int(n);
        waits[n++] = {fd, events, 0};
    }
    int stop_fd = context.stop.fd();
    if (stop_fd >= 0)
        waits[n++] = {stop_fd, POLLIN, 0};
    else if (timeout_ms < 0 || timeout_ms > fallback_ms)
        timeout_ms = fallback_ms;
    if (tap) {
        int wake_fd = line_tap_arm(*tap);
        if (wake_fd == -1)
            return 0;  // already something to take
        if (wake_fd >= 0)
            waits[n++] = {wake_fd, POLLIN, 0};
        else if (timeout_ms < 0 || timeout_ms > fallback_ms)
            timeout_ms = fallback_ms;
    }
    int ready = poll(waits, n, timeout_ms);
    if (tap)
        line_tap_disarm(*tap);
    if (ready <= 0 || fd_at < 0)
        return 0;
    return waits[fd_at].revents;
}

bool line_job_connect(Line_job_context &context)
{
    if (context.fd < 0 && context.open_data)
        context.fd = context.open_data();
    return context.fd >= 0;
}

Line_job_runner line_job_runner(const std::string &type)
{
    for (const auto &r : runners)
        if (r.run && type == r.type)
            return r.run;
    return nullptr;
}
