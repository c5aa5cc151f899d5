// The player job: plays the octets its client sends on the data connection onto its
// sink timeslot at the line's pace, and reports message_ended to the job's owner once
// the client has closed the connection and the last octet has been played.

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "events.h"
#include "line/runners.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int step_ms = 10;
constexpr double most_at_once_s = 0.05;  // after a stall the line catches up this much

struct Playout {
    // Octets read ahead of the line, at most a tenth of a second's worth (and 16 KiB);
    // beyond that the connection's flow control holds the client back, as a real
    // player's buffer does.
    std::vector<uint8_t> queue;
    std::vector<uint8_t> chunk;
    bool client_open = true;

    explicit Playout(double rate) : chunk(std::max<size_t>(16384, size_t(rate / 10))) {}
};

// Takes in what the client sent (waiting at most one step); notices its close.
void receive(int fd, Playout &p)
{
    size_t room = p.chunk.size() - std::min(p.queue.size(), p.chunk.size());
    if (!p.client_open || room == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(step_ms));
        return;
    }
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, step_ms) <= 0)
        return;
    ssize_t n = recv(fd, p.chunk.data(), room, 0);
    if (n > 0)
        p.queue.insert(p.queue.end(), p.chunk.begin(), p.chunk.begin() + n);
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        p.client_open = false;  // closed, or broken: either way no more data comes
}

// Plays until everything has been played after the client's close (true) or the job
// ends first (false).
bool play(Line_job_context &c, const std::string &key, uint64_t writer)
{
    Line_hub &hub = c.manager.line;
    double rate = line_octets_per_second(hub);
    double budget = 0;
    Playout p(rate);
    auto last = Clock::now();
    while (!c.stop) {
        receive(c.fd, p);
        auto now = Clock::now();
        budget = std::min(budget + std::chrono::duration<double>(now - last).count() * rate,
                          rate * most_at_once_s);
        last = now;
        auto n = std::min(p.queue.size(), size_t(budget));
        if (n > 0) {
            Line_item item;
            item.bytes.assign(p.queue.begin(), p.queue.begin() + std::ptrdiff_t(n));
            item.unit_ms = line_clock_ms();
            item.writer = writer;
            line_write(hub, key, std::move(item));
            p.queue.erase(p.queue.begin(), p.queue.begin() + std::ptrdiff_t(n));
            budget -= double(n);
        }
        if (!p.client_open && p.queue.empty())
            return true;
    }
    return false;
}

}  // namespace

void run_player(Line_job_context &c)
{
    if (c.job.sinks.empty() || !line_job_connect(c))
        return;
    Line_hub &hub = c.manager.line;
    const std::string &key = c.job.sinks[0].line;
    line_add_writer(hub, key);
    c.manager.hooks.job_state(c.job.id, "playing");
    bool played = play(c, key, line_writer_id(hub));
    line_remove_writer(hub, key);
    if (!played)
        return;
    c.manager.hooks.job_state(c.job.id, "ended");
    c.manager.hooks.send_event(c.job.owner, event_message_ended(c.job.id));
}
