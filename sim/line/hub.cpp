// SPDX-License-Identifier: BSD-2-Clause
// The simulated line (see hub.h).

#include "line/hub.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace {

// Delivers what is written on a timeslot to the taps listening there and on the timeslots its
// relays lead to. A write first asks reach() for the timeslots and their taps under the hub's
// lock, then queues copies on each tap under that tap's own lock. The two locks are not held at
// the same time, so a slow reader of one tap does not hold up the hub. Readers empty their tap
// with line_take, and arm it before waiting in poll.
bool contains(const std::vector<std::string> &keys, const std::string &key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void wake(int fd)
{
    // An eventfd accepts only 8-byte values, which it adds to its counter, hence the fixed width.
    uint64_t one = 1;
    ssize_t ignored = write(fd, &one, sizeof one);
    (void)ignored;  // a counter already above zero wakes the reader just the same
}

// Called with the tap's lock held, after an item was queued.
void drop_oldest_over_limit(Line_tap &tap)
{
    // Either limit is enough to drop, but the newest item stays even if it alone exceeds the byte
    // limit. Two items of 3 MiB make 6 MiB, over the 4 MiB allowed: the first goes and 3 MiB
    // remain.
    while ((tap.bytes > LINE_TAP_LIMIT || tap.items.size() > LINE_TAP_MOST_ITEMS) &&
           tap.items.size() > 1) {
        tap.bytes -= tap.items.front().bytes.size();
        tap.items.pop_front();
        tap.dropped++;
    }
}

// Called with the tap's lock held, after items were queued: the descriptor to wake
// once the lock is given up, or -1.
int take_wake(Line_tap &tap)
{
    if (!tap.armed)
        return -1;
    // Clearing the flag here gives one wake per arming, however many items follow before the
    // reader runs.
    tap.armed = false;
    return tap.wake_fd;
}

// Queues copies of items that have crossed the timeslots of `path`.
void queue_items(Line_tap &tap, std::span<const Line_item> items,
                 const std::vector<std::string> &path)
{
    int to_wake;
    {
        std::lock_guard<std::mutex> lock(tap.mutex);
        // A write may have copied the tap list just before line_unlisten removed this tap, and so
        // still arrive here.
        if (tap.closed)
            return;
        for (const Line_item &item : items) {
            tap.items.push_back(item);
            tap.items.back().crossed = path;
            tap.bytes += item.bytes.size();
            // Trimming after each item, not after the batch, keeps the queue bounded while a large
            // batch goes in.
            drop_oldest_over_limit(tap);
        }
        to_wake = take_wake(tap);
    }
    if (to_wake >= 0)
        wake(to_wake);
}

// A timeslot an item reaches, the way it took and who listens there.
struct Reached {
    std::vector<std::string> way;  // the timeslots crossed, this one last
    std::vector<std::shared_ptr<Line_tap>> taps;
};

// Every timeslot an item written on `key` reaches, each once, by the shortest way
// (breadth first, so that a long chain needs no deep recursion): `key`, then where the
// relays carry it.
std::vector<Reached> reach(Line_hub &hub, const std::string &key)
{
    std::vector<std::string> seen{key};
    std::vector<Reached> out{{seen, {}}};
    std::lock_guard<std::mutex> lock(hub.mutex);
    // `out` is also the queue of the search and grows inside the loop, so it is walked by index.
    // With relays A to B, B to C and C to A, a write on A yields the ways A, A B and A B C; the
    // relay back to A is skipped as seen.
    for (size_t i = 0; i < out.size(); i++) {
        // A copy, because push_back below may move the elements of `out`.
        const std::string at = out[i].way.back();
        auto it = hub.slots.find(at);
        if (it != hub.slots.end())
            out[i].taps = it->second.taps;
        for (const auto &r : hub.relays) {
            if (r.from != at || contains(seen, r.to))
                continue;
            seen.push_back(r.to);
            Reached next{out[i].way, {}};
            next.way.push_back(r.to);
            out.push_back(std::move(next));
        }
    }
    return out;
}

bool slot_unused(const Line_slot &slot)
{
    return slot.taps.empty() && slot.writers == 0 && slot.layers == 0;
}

}  // namespace

std::shared_ptr<Line_tap> line_listen(Line_hub &hub, const std::string &key)
{
    auto tap = std::make_shared<Line_tap>();
    tap->key = key;
    std::lock_guard<std::mutex> lock(hub.mutex);
    hub.slots[key].taps.push_back(tap);
    return tap;
}

void line_unlisten(Line_hub &hub, const std::shared_ptr<Line_tap> &tap)
{
    if (!tap)
        return;
    {
        // The tap leaves the hub first, so later writes no longer find it, and is closed
        // afterwards. Items already queued can still be taken.
        std::lock_guard<std::mutex> lock(hub.mutex);
        auto it = hub.slots.find(tap->key);
        if (it != hub.slots.end()) {
            auto &taps = it->second.taps;
            taps.erase(std::remove(taps.begin(), taps.end(), tap), taps.end());
            if (slot_unused(it->second))
                hub.slots.erase(it);
        }
    }
    int to_wake;
    {
        std::lock_guard<std::mutex> lock(tap->mutex);
        tap->closed = true;
        to_wake = take_wake(*tap);
    }
    if (to_wake >= 0)
        wake(to_wake);
}

void line_add_writer(Line_hub &hub, const std::string &key)
{
    std::lock_guard<std::mutex> lock(hub.mutex);
    hub.slots[key].writers++;
}

void line_remove_writer(Line_hub &hub, const std::string &key)
{
    std::lock_guard<std::mutex> lock(hub.mutex);
    auto it = hub.slots.find(key);
    // Without the zero check, an unmatched remove would wrap the unsigned count round to a huge
    // number.
    if (it == hub.slots.end() || it->second.writers == 0)
        return;
    if (--it->second.writers == 0 && slot_unused(it->second))
        hub.slots.erase(it);
}

bool line_has_writer(Line_hub &hub, const std::string &key)
{
    std::lock_guard<std::mutex> lock(hub.mutex);
    auto it = hub.slots.find(key);
    return it != hub.slots.end() && it->second.writers > 0;
}

void line_add_layer(Line_hub &hub, const std::string &key)
{
    std::lock_guard<std::mutex> lock(hub.mutex);
    hub.slots[key].layers++;
}

void line_remove_layer(Line_hub &hub, const std::string &key)
{
    std::lock_guard<std::mutex> lock(hub.mutex);
    auto it = hub.slots.find(key);
    if (it == hub.slots.end() || it->second.layers == 0)
        return;
    if (--it->second.layers == 0 && slot_unused(it->second))
        hub.slots.erase(it);
}

unsigned line_layers(Line_hub &hub, const std::string &key)
{
    std::lock_guard<std::mutex> lock(hub.mutex);
    auto it = hub.slots.find(key);
    return it == hub.slots.end() ? 0 : it->second.layers;
}

uint64_t line_writer_id(Line_hub &hub)
{
    std::lock_guard<std::mutex> lock(hub.mutex);
    // Writers and relays draw from the same counter. It starts at 1, which leaves 0 to mean no
    // writer.
    return hub.next_id++;
}

void line_write(Line_hub &hub, const std::string &key, const Line_item &item)
{
    line_write_all(hub, key, std::span(&item, 1));
}

void line_write_all(Line_hub &hub, const std::string &key, std::span<const Line_item> items)
{
    if (items.empty())
        return;
    for (const Reached &r : reach(hub, key))
        for (const auto &tap : r.taps)
            queue_items(*tap, items, r.way);
}

uint64_t line_add_relay(Line_hub &hub, const std::string &from, const std::string &to)
{
    std::lock_guard<std::mutex> lock(hub.mutex);
    uint64_t id = hub.next_id++;
    hub.relays.push_back({id, from, to});
    // Counted like any writer, which also keeps the sink's slot alive until line_remove_relay.
    hub.slots[to].writers++;
    return id;
}

void line_remove_relay(Line_hub &hub, uint64_t id)
{
    std::string to;
    {
        std::lock_guard<std::mutex> lock(hub.mutex);
        auto it = std::find_if(hub.relays.begin(), hub.relays.end(),
                               [&](const Line_relay &r) { return r.id == id; });
        if (it == hub.relays.end())
            return;
        // Copied out before the erase destroys it. line_remove_writer locks the hub's mutex
        // itself, so it must wait until this block has ended.
        to = it->to;
        hub.relays.erase(it);
    }
    line_remove_writer(hub, to);
}

bool line_joined(Line_hub &hub, const std::string &key)
{
    std::lock_guard<std::mutex> lock(hub.mutex);
    return std::any_of(hub.relays.begin(), hub.relays.end(),
                       [&](const Line_relay &r) { return r.from == key || r.to == key; });
}

bool line_heard(Line_hub &hub, const std::string &key)
{
    for (const Reached &r : reach(hub, key))
        if (!r.taps.empty())
            return true;
    return false;
}

bool line_take(Line_tap &tap, std::vector<Line_item> &out)
{
    std::lock_guard<std::mutex> lock(tap.mutex);
    // An open tap with nothing queued gives true and leaves `out` as it was. A closed one gives
    // true while it hands over its last items, and false on the next call.
    if (tap.items.empty())
        return !tap.closed;
    for (auto &item : tap.items)
        out.push_back(std::move(item));
    tap.items.clear();
    tap.bytes = 0;
    return true;
}

int line_tap_arm(Line_tap &tap)
{
    std::lock_guard<std::mutex> lock(tap.mutex);
    // Checked under the same lock that sets `armed`, so no item can slip in between and leave the
    // reader asleep.
    if (!tap.items.empty() || tap.closed)
        return -1;
    // Made at the first arming and then reused until the tap is destroyed.
    if (tap.wake_fd < 0)
        tap.wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (tap.wake_fd < 0)
        return -2;
    tap.armed = true;
    return tap.wake_fd;
}

void line_tap_disarm(Line_tap &tap)
{
    std::lock_guard<std::mutex> lock(tap.mutex);
    tap.armed = false;
    uint64_t count;
    // Reading resets the counter to zero, and the non-blocking descriptor then fails the next
    // read, ending the loop. A count left behind would end the next wait at once.
    if (tap.wake_fd >= 0)
        while (read(tap.wake_fd, &count, sizeof count) > 0) {
        }
}

Line_tap::~Line_tap()
{
    // Runs when the last shared pointer goes. A write in progress holds one through its Reached
    // list, so the descriptor stays open for its wake.
    if (wake_fd >= 0)
        close(wake_fd);
}

double line_octets_per_second(const Line_hub &hub)
{
    return 8000.0 * hub.speed;
}
