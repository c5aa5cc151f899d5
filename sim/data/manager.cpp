// SPDX-License-Identifier: BSD-2-Clause
// Data connections (see data.h). Each connection has a thread of its own: it opens the
// connection from the unit's address, then either streams the signal units of its
// monitor jobs (at line pace, at a given rate, or as a flood of prebuilt buffers) or
// takes in what the client sends until the client closes it; jobs that act on the line
// (players, recorders, layers) run their runner on it instead (line/jobs.h).

#include "data/manager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <thread>
#include <vector>

#include "unit/events.h"
#include "line/jobs.h"
#include "net/net.h"
#include "traffic/traffic.h"

struct Link_job {
    Job job;
    Traffic_source *source = nullptr;
    // A monitor's ears on the simulated line: while something writes to one of its
    // timeslots, it streams what the line carries instead of generated traffic.
    Line_hub *hub = nullptr;
    std::vector<std::shared_ptr<Line_tap>> taps;
    bool line_frames = false;  // frames (MTP-2, LAPD) or octets (raw)
    std::deque<Line_item> line_pending;
    double budget = 0;         // bytes (line pace) or units (given rate) still to send
    uint64_t flood_left = 0;
    bool announced = false;
    std::vector<uint8_t> block;  // a prebuilt run of records for the flood
    size_t block_records = 0;

    ~Link_job()
    {
        traffic_source_free(source);
        for (auto &tap : taps)
            line_unlisten(*hub, tap);
    }
};

struct Data_link {
    std::string key;
    std::string ip;
    int port = 0;
    Job_stream stream = Job_stream::none;
    std::string type;  // the job type of a link that is not shared (not a monitor's)
    std::mutex mutex;
    std::vector<std::shared_ptr<Link_job>> jobs;
    bool finished = false;  // its thread is ending; new jobs need a new connection
    Job_stop stop;
    uint64_t units_left = UINT64_MAX;  // before the unit closes it itself (its thread only)
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t pace_buffer_size = 256 * 1024;
constexpr size_t flood_block_size = 1024 * 1024;   // and the most one send carries
constexpr size_t flood_block_least = 64 * 1024;
constexpr size_t flood_link_bytes = 32 * 1024 * 1024;  // the blocks of a connection's jobs
constexpr size_t flood_most_pieces = 64;
constexpr int connect_attempts = 30;  // 100 ms apart
constexpr int tick_ms = 10;

void log(const Data_manager &m, const std::string &text)
{
    if (m.settings.verbose)
        std::fprintf(stderr, "vexasim: %s\n", text.c_str());
}

bool sleep_unless_stopped(Data_link &link, unsigned ms)
{
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (link.stop)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !link.stop;
}

// A TCP connection from `from` (any port) to ip:port; -1 on failure.
int connect_from(const std::string &from, const std::string &ip, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local{}, remote{};
    local.sin_family = remote.sin_family = AF_INET;
    remote.sin_port = htons(uint16_t(port));
    if (inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
        inet_pton(AF_INET, ip.c_str(), &remote.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0 ||
        connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) != 0) {
        close(fd);
        return -1;
    }
    timeval timeout{0, 200000};  // lets a blocked send notice a stop
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return fd;
}

int connect_with_retries(Data_link &link, const std::string &from)
{
    for (int attempt = 0; attempt < connect_attempts && !link.stop; attempt++) {
        int fd = connect_from(from, link.ip, link.port);
        if (fd >= 0)
            return fd;
        sleep_unless_stopped(link, 100);
    }
    return -1;
}

// Waits (at most 3 s) until the client closes a connection it refused.
void wait_for_close(Data_link &link, int fd)
{
    for (int waited = 0; waited < 3000 && !link.stop; waited += 50)
        if (!peer_still_open(fd, 50))
            return;
}

int open_connection(Data_manager &m, Data_link &link)
{
    const Data_settings &s = m.settings;
    if (s.delay_ms && !sleep_unless_stopped(link, s.delay_ms))
        return -1;
    if (s.from_address.empty())
        return connect_with_retries(link, s.bind_address);
    int fd = connect_with_retries(link, s.from_address);
    log(m, "data connection to " + link.key + " from the wrong address " + s.from_address);
    if (!s.wrong_first || fd < 0)
        return fd;
    wait_for_close(link, fd);
    close(fd);
    return connect_with_retries(link, s.bind_address);
}

// Jobs that joined since the last look: their owners hear that they run.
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

size_t unit_cost(size_t record_bytes)
{
    // the body on the line plus one flag octet
    return record_bytes > TRAFFIC_UNIT_HEADER + 2 ? record_bytes - TRAFFIC_UNIT_HEADER - 1 : 1;
}

bool line_in_use(Link_job &j)
{
    for (auto &tap : j.taps)
        if (line_has_writer(*j.hub, tap->key))
            return true;
    return false;
}

// Queues what the line carried for a monitor's records. A run of octets longer than one
// signal unit holds goes into several; a frame is one unit (cut if it must be).
void queue_line_item(std::deque<Line_item> &pending, Line_item item)
{
    constexpr std::ptrdiff_t most = TRAFFIC_MAX_UNIT - TRAFFIC_UNIT_HEADER;
    auto rest = item.bytes.begin();
    while (!item.frame && item.bytes.end() - rest > most) {
        Line_item piece;
        piece.bytes.assign(rest, rest + most);
        piece.unit_ms = item.unit_ms;
        pending.push_back(std::move(piece));
        rest += most;
    }
    item.bytes.erase(item.bytes.begin(), rest);
    pending.push_back(std::move(item));
}

// What the line carried on the job's timeslots, as records into `out`; false when
// nothing writes to them (the job then streams generated traffic).
bool line_records(Link_job &j, uint8_t *out, size_t room, size_t &used)
{
    // Only once the last take has gone out: until then what the line carries waits in
    // the taps, whose bound drops the oldest, so a reader slower than the writer holds
    // at most a tap's worth here too, however long the writer goes on.
    std::vector<Line_item> taken;
    if (j.line_pending.empty())
        for (auto &tap : j.taps)
            line_take(*tap, taken, 0);
    for (auto &item : taken)
        if (item.frame == j.line_frames && !item.bytes.empty())
            queue_line_item(j.line_pending, std::move(item));
    if (!line_in_use(j) && j.line_pending.empty())
        return false;
    while (!j.line_pending.empty()) {
        const Line_item &item = j.line_pending.front();
        size_t n = traffic_line_record(uint16_t(j.job.tag), item.unit_ms, item.bytes.data(),
                                       std::min(item.bytes.size(), TRAFFIC_MAX_UNIT - TRAFFIC_UNIT_HEADER),
                                       out + used, room - used);
        if (n == 0)
            break;
        used += n;
        j.line_pending.pop_front();
        j.job.units_sent->fetch_add(1, std::memory_order_relaxed);
    }
    return true;
}

// Signal units due since the last tick, generated into `out`.
size_t paced_records(const Data_manager &m, Data_link &link, double seconds, uint8_t *out,
                     size_t room)
{
    std::lock_guard<std::mutex> lock(link.mutex);
    size_t used = 0;
    uint64_t now = unit_clock_ms();
    for (auto &j : link.jobs) {
        if (line_records(*j, out + used, room - used, used))
            continue;
        double per_second = m.settings.rate > 0 ? m.settings.rate : line_bytes_per_second(j->job);
        j->budget = std::min(j->budget + seconds * per_second, per_second);
        while (j->budget > 0 && link.units_left > 0 && room - used >= TRAFFIC_MAX_RECORD) {
            size_t n = traffic_next_record(j->source, now, out + used, room - used);
            if (n == 0)
                break;
            used += n;
            link.units_left--;
            j->budget -= m.settings.rate > 0 ? 1.0 : double(unit_cost(n));
            j->job.units_sent->fetch_add(1, std::memory_order_relaxed);
        }
    }
    return used;
}

bool pace_loop(Data_manager &m, Data_link &link, int fd)
{
    std::vector<uint8_t> out(pace_buffer_size);
    auto last = Clock::now();
    while (!link.stop) {
        announce_new_jobs(m, link);
        if (!peer_still_open(fd, tick_ms))
            return false;
        auto now = Clock::now();
        double seconds = std::chrono::duration<double>(now - last).count();
        last = now;
        size_t n = paced_records(m, link, seconds, out.data(), out.size());
        if (n && !send_all(fd, out.data(), n, &link.stop))
            return false;
        if (link.units_left == 0)
            return true;
    }
    return true;
}

// The bytes of the first `records` records of a block.
size_t records_bytes(const std::vector<uint8_t> &block, size_t records)
{
    size_t at = 0;
    for (size_t k = 0; k < records && at + 2 <= block.size(); k++)
        at += 2 + (size_t(block[at]) << 8 | block[at + 1]);
    return std::min(at, block.size());
}

// A flood job's next send: its block (built once: generating units is what costs) or,
// for the last units it owes, the front of it.
struct Flood_piece {
    std::shared_ptr<Link_job> job;
    size_t bytes = 0, records = 0;
};

// The next job with flood units left, and what it sends; false when none has any.
bool next_flood_piece(Data_link &link, size_t &turn, uint64_t units_left, Flood_piece &piece)
{
    for (size_t k = 0; k < link.jobs.size(); k++) {
        auto &j = link.jobs[(turn + k) % link.jobs.size()];
        if (j->flood_left == 0)
            continue;
        turn = (turn + k + 1) % link.jobs.size();
        if (j->block.empty()) {
            // Blocks are smaller when many jobs share the connection, so that their
            // memory stays bounded; each send gathers several.
            size_t size = std::clamp<size_t>(flood_link_bytes / link.jobs.size(),
                                             flood_block_least, flood_block_size);
            j->block.resize(size);
            size_t bytes = traffic_fill(j->source, unit_clock_ms(), j->block.data(), size,
                                        SIZE_MAX, true, &j->block_records);
            j->block.resize(bytes);
            if (j->block_records == 0) {
                j->flood_left = 0;  // not one unit fits: nothing to flood
                continue;
            }
        }
        uint64_t owed = std::min(j->flood_left, units_left);
        piece.job = j;
        piece.records = size_t(std::min<uint64_t>(owed, j->block_records));
        piece.bytes = piece.records == j->block_records ? j->block.size()
                                                        : records_bytes(j->block, piece.records);
        return piece.records > 0;
    }
    return false;
}

bool flood_loop(Data_manager &m, Data_link &link, int fd)
{
    int size = 8 * 1024 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    size_t turn = 0;
    std::vector<Flood_piece> pieces;
    std::vector<iovec> parts;
    while (!link.stop) {
        announce_new_jobs(m, link);
        pieces.clear();
        parts.clear();
        {
            // One send carries the blocks of several jobs, about a megabyte in all;
            // the blocks are not rebuilt while they are sent.
            std::lock_guard<std::mutex> lock(link.mutex);
            uint64_t units_left = link.units_left;
            size_t bytes = 0;
            Flood_piece piece;
            while (bytes < flood_block_size && pieces.size() < flood_most_pieces &&
                   units_left > 0 && next_flood_piece(link, turn, units_left, piece)) {
                // A job whose turn comes again in this send waits for the next.
                if (std::any_of(pieces.begin(), pieces.end(),
                                [&](const Flood_piece &p) { return p.job == piece.job; }))
                    break;
                bytes += piece.bytes;
                units_left -= piece.records;
                pieces.push_back(piece);
                parts.push_back({piece.job->block.data(), piece.bytes});
            }
        }
        if (pieces.empty()) {
            if (!peer_still_open(fd, tick_ms))
                return false;
            continue;
        }
        if (!send_all_vectored(fd, parts, &link.stop))
            return false;
        std::lock_guard<std::mutex> lock(link.mutex);
        for (const Flood_piece &p : pieces) {
            p.job->flood_left -= p.records;
            link.units_left -= p.records;
            p.job->job.units_sent->fetch_add(p.records, std::memory_order_relaxed);
        }
        if (link.units_left == 0)
            return true;
    }
    return true;
}

// Jobs with a data connection that do not act on the line: take in what the client
// sends until it closes.
void sink_loop(Data_manager &m, Data_link &link, int fd)
{
    announce_new_jobs(m, link);
    while (!link.stop) {
        // Waits for the client or the job's end, however long that takes.
        pollfd waits[2] = {{fd, POLLIN, 0}, {link.stop.fd(), POLLIN, 0}};
        if (poll(waits, link.stop.fd() >= 0 ? 2 : 1, link.stop.fd() >= 0 ? -1 : 100) > 0 &&
            (waits[0].revents & (POLLIN | POLLHUP | POLLERR)) && !peer_still_open(fd, 0))
            return;
    }
}

// The connection is over. Monitors whose connection broke while they still ran are
// reported out of service to their owners.
void finish(Data_manager &m, const std::shared_ptr<Data_link> &link)
{
    std::vector<Job> dropped;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        std::lock_guard<std::mutex> link_lock(link->mutex);
        link->finished = true;
        if (!link->stop)
            for (auto &j : link->jobs)
                dropped.push_back(j->job);
        link->jobs.clear();
        auto it = m.links.find(link->key);
        if (it != m.links.end() && it->second == link)
            m.links.erase(it);
    }
    for (const Job &job : dropped) {
        if (job.stream != Job_stream::monitor)
            continue;
        m.hooks.job_state(job.id, "out_of_service");
        std::string element = state_event_element(job.type);
        if (!element.empty())
            m.hooks.send_event(job.owner, event_job_state(element, job.id, "out_of_service"));
    }
}

// The unit ends the connection itself: a FIN after the last whole unit, and nothing the
// client sent left unread (which would turn the close into a reset).
void close_from_our_side(int fd)
{
    shutdown(fd, SHUT_WR);
    char scrap[65536];
    while (recv(fd, scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
    }
}

// A job that acts on the line runs until it ends; its link holds just that job.
// Opens a link's data connection; -1 when it is refused or cannot be opened.
int open_link(Data_manager &m, Data_link &link)
{
    int fd = m.settings.refuse ? -1 : open_connection(m, link);
    if (fd >= 0) {
        log(m, "data connection to " + link.key);
        if (m.settings.close_after)
            link.units_left = m.settings.close_after;
    } else if (!m.settings.refuse) {
        log(m, "could not open the data connection to " + link.key);
    }
    return fd;
}

void close_link(Data_manager &m, Data_link &link, int fd)
{
    if (link.units_left == 0) {
        close_from_our_side(fd);
        log(m, "data connection to " + link.key + ": closing after " +
                   std::to_string(m.settings.close_after) + " signal units (scripted)");
    }
    close(fd);
    log(m, "data connection to " + link.key + " closed");
}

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
    Line_job_context context{m.line, m.settings.line_jobs, m.hooks, j->job, -1, link.stop};
    if (link.stream != Job_stream::none)
        context.open_data = [&m, &link] {
            int fd = open_link(m, link);
            if (fd >= 0)
                announce_new_jobs(m, link);  // connected, as the jobs that only take data in
            return fd;
        };
    runner(context);
    if (context.fd >= 0)
        close_link(m, link, context.fd);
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
        if (link->stream != Job_stream::monitor)
            sink_loop(*m, *link, fd);
        else if (m->settings.flood)
            flood_loop(*m, *link, fd);
        else
            pace_loop(*m, *link, fd);
        close_link(*m, *link, fd);
    }
    finish(*m, link);
}

void listen_to_line(Data_manager &m, Link_job &j, Traffic_protocol protocol)
{
    if (protocol != Traffic_protocol::mtp2 && protocol != Traffic_protocol::lapd &&
        protocol != Traffic_protocol::raw)
        return;
    j.hub = &m.line;
    j.line_frames = protocol != Traffic_protocol::raw;
    for (const auto &slot : j.job.sources)
        if (!slot.line.empty())
            j.taps.push_back(line_listen(m.line, slot.line));
}

std::shared_ptr<Link_job> make_link_job(Data_manager &m, const Job &job)
{
    auto j = std::make_shared<Link_job>();
    j->job = job;
    j->flood_left = m.settings.flood;
    Traffic_settings t{};
    if (job.stream == Job_stream::monitor && traffic_protocol_for_job(job.type.c_str(), &t.protocol)) {
        if (!m.settings.flood)
            listen_to_line(m, *j, t.protocol);
        t.drop_fisu = job.drop_fisu;
        t.esnf = job.esnf;
        t.vpi = job.vpi;
        t.vci = job.vci;
        t.tag = uint16_t(job.tag);
        t.seed = m.settings.seed * 2654435761u + uint32_t(std::hash<std::string>{}(job.id));
        j->source = traffic_source_new(t);
    }
    return j;
}

}  // namespace

double line_bytes_per_second(const Job &job)
{
    double bytes = 0;
    for (const auto &s : job.sources)
        bytes += s.bandwidth * 1000.0 / 8;
    return bytes > 0 ? bytes : 8000;  // an SDH path: as much as one signalling timeslot
}

void data_start_job(Data_manager &m, const Job &job)
{
    bool on_line = line_job_runner(job.type) != nullptr;
    if (job.stream == Job_stream::none ? !on_line : job.ip_addr.empty())
        return;
    auto lj = make_link_job(m, job);
    if (job.stream == Job_stream::monitor && !lj->source)
        return;
    std::string key = job.stream == Job_stream::monitor
                          ? job.ip_addr + ":" + std::to_string(job.ip_port)
                          : job.id;
    std::lock_guard<std::mutex> lock(m.mutex);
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
    m.links[key] = link;
    std::thread(run_link, &m, link).detach();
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
