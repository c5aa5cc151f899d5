// SPDX-License-Identifier: BSD-2-Clause
// Streaming a link's monitor jobs: what their timeslots carry while something writes
// there, else generated signal units, at line pace, at a given rate or as a flood of
// prebuilt blocks (see link.h).

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "data/link.h"
#include "net/net.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t pace_buffer_size = 256 * 1024;
constexpr size_t flood_block_size = 1024 * 1024;  // and the most one send carries
constexpr size_t flood_block_least = 64 * 1024;
constexpr size_t flood_link_bytes = 32 * 1024 * 1024;  // the blocks of a connection's jobs
constexpr size_t flood_most_pieces = 64;
constexpr int tick_ms = 10;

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
            line_take(*tap, taken);
    for (auto &item : taken)
        if (item.frame == j.line_frames && !item.bytes.empty())
            queue_line_item(j.line_pending, std::move(item));
    if (!line_in_use(j) && j.line_pending.empty())
        return false;
    while (!j.line_pending.empty()) {
        const Line_item &item = j.line_pending.front();
        size_t n =
            traffic_line_record(uint16_t(j.job.tag), item.unit_ms, item.bytes.data(),
                                std::min(item.bytes.size(), TRAFFIC_MAX_UNIT - TRAFFIC_UNIT_HEADER),
                                out + used, room - used);
        if (n == 0)
            break;
        used += n;
        j.line_pending.pop_front();
        j.units_sent++;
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
            j->units_sent++;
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
            size_t size = std::clamp<size_t>(flood_link_bytes / link.jobs.size(), flood_block_least,
                                             flood_block_size);
            j->block.resize(size);
            size_t bytes = traffic_fill(j->source, unit_clock_ms(), j->block.data(), size, SIZE_MAX,
                                        true, &j->block_records);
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

// One send's pieces: the blocks of several jobs, about a megabyte in all. The blocks
// are not rebuilt while they are sent.
void gather_flood_pieces(Data_link &link, size_t &turn, std::vector<Flood_piece> &pieces,
                         std::vector<iovec> &parts)
{
    pieces.clear();
    parts.clear();
    std::lock_guard<std::mutex> lock(link.mutex);
    uint64_t units_left = link.units_left;
    size_t bytes = 0;
    Flood_piece piece;
    while (bytes < flood_block_size && pieces.size() < flood_most_pieces && units_left > 0 &&
           next_flood_piece(link, turn, units_left, piece)) {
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

// Counts what a send carried against its jobs and the link.
void count_flood_pieces(Data_link &link, const std::vector<Flood_piece> &pieces)
{
    std::lock_guard<std::mutex> lock(link.mutex);
    for (const Flood_piece &p : pieces) {
        p.job->flood_left -= p.records;
        link.units_left -= p.records;
        p.job->units_sent += p.records;
    }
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
        gather_flood_pieces(link, turn, pieces, parts);
        if (pieces.empty()) {
            if (!peer_still_open(fd, tick_ms))
                return false;
            continue;
        }
        if (!send_all_vectored(fd, parts, &link.stop))
            return false;
        count_flood_pieces(link, pieces);
        if (link.units_left == 0)
            return true;
    }
    return true;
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

}  // namespace

double line_bytes_per_second(const Job &job)
{
    double bytes = 0;
    for (const auto &s : job.sources)
        bytes += s.bandwidth * 1000.0 / 8;
    return bytes > 0 ? bytes : 8000;  // an SDH path: as much as one signalling timeslot
}

bool monitor_set_up(Data_manager &m, Link_job &j)
{
    const Job &job = j.job;
    Traffic_settings t{};
    if (!traffic_protocol_for_job(job.type.c_str(), &t.protocol))
        return false;
    if (!m.settings.flood)
        listen_to_line(m, j, t.protocol);
    t.drop_fisu = job.drop_fisu;
    t.esnf = job.esnf;
    t.vpi = job.vpi;
    t.vci = job.vci;
    t.tag = uint16_t(job.tag);
    t.seed = m.settings.seed * 2654435761u + uint32_t(std::hash<std::string>{}(job.id));
    j.source = traffic_source_new(t);
    return j.source != nullptr;
}

void stream_monitors(Data_manager &m, Data_link &link, int fd)
{
    if (m.settings.flood)
        flood_loop(m, link, fd);
    else
        pace_loop(m, link, fd);
}
