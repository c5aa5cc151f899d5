// SPDX-License-Identifier: BSD-2-Clause
// Which job type runs on the simulated line, and how (see jobs.h).

#include "line/jobs.h"

#include <poll.h>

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

void line_job_wait(const Line_job_context &context, bool data, Line_tap *tap, int timeout_ms)
{
    if (context.stop)
        return;
    int fd = data && context.data ? context.data->ready_fd() : -1;
    if (!tap) {
        job_stop_wait(context.stop, fd, POLLIN, timeout_ms);
        return;
    }
    int wake_fd = line_tap_arm(*tap);
    if (wake_fd == -1)
        return;  // already something to take
    job_stop_wait(context.stop, fd, POLLIN, timeout_ms, wake_fd);
    line_tap_disarm(*tap);
}

bool line_job_connect(Line_job_context &context)
{
    return context.data && context.data->open();
}

Line_job_runner line_job_runner(const std::string &type)
{
    for (const auto &r : runners)
        if (r.run && type == r.type)
            return r.run;
    return nullptr;
}
