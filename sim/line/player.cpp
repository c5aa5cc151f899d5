// SPDX-License-Identifier: BSD-2-Clause
// The player job: plays the octets its client sends on the data connection onto its
// sink timeslot at the line's pace, and reports message_ended to the job's owner once
// the client has closed the connection and the last octet has been played.

#include <algorithm>
#include <chrono>
#include <cstring>

#include "unit/events.h"
#include "line/runners.h"
#include "net/net.h"  // unit_clock_ms

namespace {

using Clock = std::chrono::steady_clock;

constexpr int step_ms = 10;
constexpr double most_at_once_s = 0.05;  // after a stall the line catches up this much

struct Playout {
    // Octets read ahead of the line, at most a tenth of a second's worth (and 16 KiB);
    // beyond that the connection's flow control holds the client back, as a real
    // player's buffer does. The octets not yet played are buffer[start, end).
    std::vector<uint8_t> buffer;
    size_t start = 0, end = 0;
    bool client_open = true;

    explicit Playout(double rate) : buffer(std::max<size_t>(16384, size_t(rate / 10))) {}
    size_t queued() const { return end - start; }
};

// Takes in what the client has sent, without waiting; notices its close.
void receive(Line_job_data &data, Playout &p)
{
    if (!p.client_open)
        return;
    if (p.start == p.end) {
        p.start = p.end = 0;
    } else if (p.start > p.buffer.size() / 2) {
        std::memmove(p.buffer.data(), p.buffer.data() + p.start, p.queued());
        p.end -= p.start;
        p.start = 0;
    }
    while (p.end < p.buffer.size()) {
        long n = data.take(p.buffer.data() + p.end, p.buffer.size() - p.end);
        if (n > 0) {
            p.end += size_t(n);
        } else {
            if (n < 0)
                p.client_open = false;  // closed, or broken: either way no more data comes
            return;
        }
    }
}

// Plays until everything has been played after the client's close (true) or the job
// ends first (false). It waits for the client while nothing is queued, and a step
// after each write while something is: never for a descriptor that is ready anyway.
bool play(Line_job_context &c, const std::string &key, uint64_t writer)
{
    Line_hub &hub = c.hub;
    double rate = line_octets_per_second(hub);
    double budget = 0;
    Playout p(rate);
    auto last = Clock::now();
    while (!c.stop) {
        receive(*c.data, p);
        if (p.queued() == 0) {
            if (!p.client_open)
                return true;
            line_job_wait(c, true, nullptr, -1);
            continue;
        }
        auto now = Clock::now();
        budget = std::min(budget + std::chrono::duration<double>(now - last).count() * rate,
                          rate * most_at_once_s);
        last = now;
        auto n = std::min(p.queued(), size_t(budget));
        if (n > 0) {
            Line_item item;
            item.bytes.assign(p.buffer.begin() + std::ptrdiff_t(p.start),
                              p.buffer.begin() + std::ptrdiff_t(p.start + n));
            item.unit_ms = unit_clock_ms();
            item.writer = writer;
            line_write(hub, key, std::move(item));
            p.start += n;
            budget -= double(n);
        }
        if (p.queued() > 0)
            line_job_wait(c, false, nullptr, step_ms);  // the line takes the rest later
    }
    return false;
}

}  // namespace

void run_player(Line_job_context &c)
{
    if (c.job.sinks.empty() || !line_job_connect(c))
        return;
    Line_hub &hub = c.hub;
    const std::string &key = c.job.sinks[0].line;
    line_add_writer(hub, key);
    c.hooks.job_state(c.job.id, "playing");
    bool played = play(c, key, line_writer_id(hub));
    line_remove_writer(hub, key);
    if (!played)
        return;
    c.hooks.job_state(c.job.id, "ended");
    c.hooks.send_event(c.job.owner, event_message_ended(c.job.id));
}
