// SPDX-License-Identifier: BSD-2-Clause
// Data connections (see manager.h). Each connection has a thread of its own: it opens the
// connection from the unit's address, then either streams the signal units of its
// monitor jobs or takes in what the client sends until the client closes it; jobs that
// act on the line (players, recorders, layers) run their runner on it instead.

#include "data/manager.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "data/link.h"
#include "net/net.h"
#include "unit/events.h"

void data_log(const Data_manager &m, const std::string &text)
{
    if (m.settings.line_jobs.verbose)
        std::fprintf(stderr, "vexasim: %s\n", text.c_str());
}

void announce_new_jobs(Data_manager &m, Data_link &link)
{
    std::vector<Job> fresh;
    {
        std::lock_guard<std::mutex> lock(link.mutex);
        for (auto &j : link.jobs)
            if (!j->announced) {
                j->announced = true;
                fresh.push_back(j->job);
            }
    }
    for (const Job &job : fresh) {
        bool monitor = job.stream == Job_stream::monitor;
        m.hooks.job_state(job.id, monitor ? "in_service" : "connected");
        std::string element = state_event_element(job.type);
        if (monitor && !element.empty())
            m.hooks.send_event(job.owner, event_job_state(element, job.id, "in_service"));
    }
}

namespace {

// Jobs with a data connection that do not act on the line: take in what the client
// sends until it closes.
void sink_loop(Data_manager &m, Data_link &link, int fd)
{
    announce_new_jobs(m, link);
    while (!link.stop)
        if ((job_stop_wait(link.stop, fd, POLLIN, -1) & (POLLIN | POLLHUP | POLLERR)) &&
            !peer_still_open(fd, 0))
            return;
}

// The connection is over. Monitors whose connection broke while they still ran are
// reported out of service to their owners.
void finish(Data_manager &m, const std::shared_ptr<Data_link> &link)
{
    std::vector<Job> dropped;
    std::vector<std::pair<std::string, uint64_t>> counts;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        std::lock_guard<std::mutex> link_lock(link->mutex);
        link->finished = true;
        for (auto &j : link->jobs)
            if (j->job.stream == Job_stream::monitor)
                counts.emplace_back(j->job.id, j->units_sent);
        if (!link->stop)
            for (auto &j : link->jobs)
                dropped.push_back(j->job);
        link->jobs.clear();
        auto it = m.links.find(link->key);
        if (it != m.links.end() && it->second == link)
            m.links.erase(it);
    }
    if (m.hooks.units_sent)
        for (const auto &[id, units] : counts)
            m.hooks.units_sent(id, units);
    for (const Job &job : dropped) {
        if (job.stream != Job_stream::monitor)
            continue;
        m.hooks.job_state(job.id, "out_of_service");
        std::string element = state_event_element(job.type);
        if (!element.empty())
            m.hooks.send_event(job.owner, event_job_state(element, job.id, "out_of_service"));
    }
}

void run_link(Data_manager *m, std::shared_ptr<Data_link> link)
{
    if (Line_job_runner runner = line_job_runner(link->type)) {
        run_line_job(*m, *link, runner);
        finish(*m, link);
        return;
    }
    int fd = open_link(*m, *link);
    if (fd >= 0) {
        if (link->stream == Job_stream::monitor)
            stream_monitors(*m, *link, fd);
        else
            sink_loop(*m, *link, fd);
        close_link(*m, *link, fd);
    }
    finish(*m, link);
}

std::shared_ptr<Link_job> make_link_job(Data_manager &m, const Job &job)
{
    auto j = std::make_shared<Link_job>();
    j->job = job;
    j->flood_left = m.settings.flood;
    if (job.stream == Job_stream::monitor && !monitor_set_up(m, *j))
        return nullptr;
    return j;
}

}  // namespace

void data_start_job(Data_manager &m, const Job &job)
{
    bool on_line = line_job_runner(job.type) != nullptr;
    if (job.stream == Job_stream::none ? !on_line : job.ip_addr.empty())
        return;
    auto lj = make_link_job(m, job);
    if (!lj)
        return;
    std::string key = job.stream == Job_stream::monitor
                          ? job.ip_addr + ":" + std::to_string(job.ip_port)
                          : job.id;
    std::lock_guard<std::mutex> lock(m.mutex);
    if (m.stopping)
        return;
    auto it = m.links.find(key);
    if (it != m.links.end()) {
        std::lock_guard<std::mutex> link_lock(it->second->mutex);
        if (!it->second->finished) {
            it->second->jobs.push_back(lj);
            return;
        }
    }
    auto link = std::make_shared<Data_link>();
    link->key = key;
    link->ip = job.ip_addr;
    link->port = job.ip_port;
    link->stream = job.stream;
    link->type = job.type;
    link->jobs.push_back(lj);
    try {
        link->thread = std::thread(run_link, &m, link);
    } catch (const std::system_error &) {
        return;  // no thread for it: the job has no stream
    }
    m.links[key] = link;
    m.running.push_back(link);
}

void data_end_job(Data_manager &m, const std::string &job_id)
{
    std::lock_guard<std::mutex> lock(m.mutex);
    for (auto &[key, link] : m.links) {
        std::lock_guard<std::mutex> link_lock(link->mutex);
        auto &jobs = link->jobs;
        auto it = std::find_if(jobs.begin(), jobs.end(),
                               [&](const auto &j) { return j->job.id == job_id; });
        if (it == jobs.end())
            continue;
        jobs.erase(it);
        if (jobs.empty())
            link->stop.set();
        return;
    }
}

void data_stop_all(Data_manager &m)
{
    std::vector<std::shared_ptr<Data_link>> all;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        m.stopping = true;
        all.swap(m.running);
    }
    for (auto &link : all)
        link->stop.set();  // every wait and every send of its thread looks at it
    for (auto &link : all)
        link->thread.join();
}

void data_join_finished(Data_manager &m)
{
    std::vector<std::shared_ptr<Data_link>> done;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        auto ended = [](const std::shared_ptr<Data_link> &link) {
            std::lock_guard<std::mutex> link_lock(link->mutex);
            return link->finished;
        };
        auto split = std::stable_partition(m.running.begin(), m.running.end(),
                                           [&](const auto &link) { return !ended(link); });
        done.assign(split, m.running.end());
        m.running.erase(split, m.running.end());
    }
    for (auto &link : done)
        link->thread.join();
}

std::vector<std::pair<std::string, uint64_t>> data_units_sent(Data_manager &m)
{
    std::vector<std::pair<std::string, uint64_t>> counts;
    std::lock_guard<std::mutex> lock(m.mutex);
    for (const auto &[key, link] : m.links) {
        std::lock_guard<std::mutex> link_lock(link->mutex);
        for (const auto &j : link->jobs)
            if (j->job.stream == Job_stream::monitor)
                counts.emplace_back(j->job.id, j->units_sent);
    }
    return counts;
}
