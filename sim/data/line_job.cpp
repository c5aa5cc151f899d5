// SPDX-License-Identifier: BSD-2-Clause
// Running a job that acts on the line on its link's thread: the runner is given the
// line, its settings and hooks, and the way to open its data connection (line/jobs.h).

#include "data/job_data.h"
#include "data/link.h"

// A job that acts on the line runs until it ends; its link holds just that job. It
// opens its data connection itself, once it is on the line.
void run_line_job(Data_manager &m, Data_link &link, Line_job_runner runner)
{
    std::shared_ptr<Link_job> j;
    {
        std::lock_guard<std::mutex> lock(link.mutex);
        if (link.jobs.empty())
            return;
        j = link.jobs.front();
        if (link.stream == Job_stream::none)
            j->announced = true;  // nothing to announce: it has no data connection
    }
    Socket_job_data data(link.stop, job_records(j->job.type), [&m, &link] {
        int fd = open_link(m, link);
        if (fd >= 0)
            announce_new_jobs(m, link);  // connected, as the jobs that only take data in
        return fd;
    });
    Line_job_context context{m.line,
                             m.settings.line_jobs,
                             m.hooks,
                             j->job,
                             link.stream != Job_stream::none ? &data : nullptr,
                             link.stop};
    runner(context);
    if (data.fd() >= 0)
        close_link(m, link, data.fd());
}
