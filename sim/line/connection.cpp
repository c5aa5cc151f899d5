// The connection job: copies its source timeslot onto its sink timeslot, continuously,
// from its start until it ends. On the simulated line that is a relay.

#include <chrono>
#include <thread>

#include "line/runners.h"

void run_connection(Line_job_context &c)
{
    if (c.job.sources.empty() || c.job.sinks.empty())
        return;
    Line_hub &hub = c.manager.line;
    uint64_t relay = line_add_relay(hub, c.job.sources[0].line, c.job.sinks[0].line);
    while (!c.stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    line_remove_relay(hub, relay);
}
