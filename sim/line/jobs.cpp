// Which job type runs on the simulated line, and how (see jobs.h).

#include "line/jobs.h"

#include "line/runners.h"

namespace {

struct Runner_entry {
    const char *type;
    Line_job_runner run;
};

// One row per job type that acts on the line.
const Runner_entry runners[] = {
    {"connection", run_connection},
    {"player", run_player},
    {"recorder", run_recorder},
    {"tone_detector", run_tone_detector},
    {"lapd_layer", run_lapd_layer},
    {"fr_layer", run_fr_layer},
};

}  // namespace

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
