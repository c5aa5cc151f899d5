// SPDX-License-Identifier: BSD-2-Clause
// The connection job: copies its source timeslot onto its sink timeslot, continuously,
// from its start until it ends. On the simulated line that is a relay: the hub carries
// what is written, so the job's thread only waits for its end and costs nothing.

#include "line/runners.h"

void run_connection(Line_job_context &c)
{
    if (c.job.sources.empty() || c.job.sinks.empty())
        return;
    Line_hub &hub = c.hub;
    uint64_t relay = line_add_relay(hub, c.job.sources[0].line, c.job.sinks[0].line);
    while (!c.stop)
        line_job_wait(c, false, nullptr, -1);
    line_remove_relay(hub, relay);
}
