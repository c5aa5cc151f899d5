// SPDX-License-Identifier: BSD-2-Clause
// The recorder job: sends its client the octets its source timeslot carries, as they
// arrive, until the job ends or the client closes the data connection. It waits on the
// line, the connection and its end at once, so a quiet timeslot costs it nothing.

#include "line/runners.h"

void run_recorder(Line_job_context &c)
{
    if (c.job.sources.empty())
        return;
    Line_hub &hub = c.hub;
    auto tap = line_listen(hub, c.job.sources[0].line);
    if (!line_job_connect(c)) {
        line_unlisten(hub, tap);
        return;
    }
    c.hooks.job_state(c.job.id, "recording");
    std::vector<Line_item> items;
    bool open = true;
    while (open && !c.stop && c.data->still_open()) {
        items.clear();
        line_take(*tap, items);
        if (items.empty())  // a quiet timeslot: wait for it, the client's close or the end
            line_job_wait(c, true, tap.get(), -1);
        for (const Line_item &item : items)
            if (open && !item.frame)
                open = c.data->give(item.bytes);
    }
    line_unlisten(hub, tap);
}
