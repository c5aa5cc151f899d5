// The simulated line (see hub.h).

#include "line/hub.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

bool has_crossed(const Line_item &item, const std::string &key)
{
    return std::find(item.crossed.begin(), item.crossed.end(), key) != item.crossed.end();
}

// Called with the tap's lock held, after an item was queued.
void drop_oldest_over_limit(Line_tap &tap)
{
    while (tap.bytes > LINE_TAP_LIMIT && tap.items.size() > 1) {
        tap.bytes -= tap.items.front().bytes.size();
        tap.items.pop_front();
        tap.dropped++;
    }
}

void queue_item(Line_tap &tap, const Line_item &item)
{
    {
        std::lock_guard<std::mutex> lock(tap.mutex);
        if (tap.closed)
            return;
        tap.items.push_back(item);
        tap.bytes += item.bytes.size();
        drop_oldest_over_limit(tap);
    }
    tap.arrived.notify_one();
}

// Queues copies of items that have crossed the timeslots of `path`.
void queue_items(Line_tap &tap, std::span<const Line_item> items,
                 const std::vector<std::string> &path)
{
    {
        std::lock_guard<std::mutex> lock(tap.mutex);
        if (tap.closed)
            return;
        for (const Line_item &item : items) {
            tap.items.push_back(item);
            tap.items.back().crossed = path;
            tap.bytes += item.bytes.size();
            drop_oldest_over_limit(tap);
        }
    }
    tap.arrived.notify_one();
}

bool slot_unused(const Line_slot &slot)
{
    return slot.taps.empty() && slot.writers == 0 && slot.layers == 0;
}

}  // namespace

std::string line_key(const std::string &span_resource, int timeslot)
{
    return span_resource + ":" + std::to_string(timeslot);
}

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
        std::lock_guard<std::mutex> lock(hub.mutex);
        auto it = hub.slots.find(tap->key);
        if (it != hub.slots.end()) {
            auto &taps = it->second.taps;
            taps.erase(std::remove(taps.begin(), taps.end(), tap), taps.end());
            if (slot_unused(it->second))
                hub.slots.erase(it);
        }
    }
    {
        std::lock_guard<std::mutex> lock(tap->mutex);
        tap->closed = true;
    }
    tap->arrived.notify_all();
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
    return hub.next_id++;
}

void line_write(Line_hub &hub, const std::string &key, Line_item item)
{
    // Breadth first over the relays, so that a long chain of connections needs no deep
    // recursion; each timeslot is visited at most once per item.
    std::vector<std::pair<std::string, Line_item>> pending;
    pending.emplace_back(key, std::move(item));
    while (!pending.empty()) {
        auto [at, here] = std::move(pending.back());
        pending.pop_back();
        if (has_crossed(here, at))
            continue;
        here.crossed.push_back(at);
        std::vector<std::shared_ptr<Line_tap>> taps;
        std::vector<std::string> onward;
        {
            std::lock_guard<std::mutex> lock(hub.mutex);
            auto it = hub.slots.find(at);
            if (it != hub.slots.end())
                taps = it->second.taps;
            for (const auto &r : hub.relays)
                if (r.from == at && !has_crossed(here, r.to))
                    onward.push_back(r.to);
        }
        for (const auto &tap : taps)
            queue_item(*tap, here);
        for (const auto &to : onward)
            pending.emplace_back(to, here);
    }
}

void line_write_all(Line_hub &hub, const std::string &key, std::span<const Line_item> items)
{
    if (items.empty())
        return;
    // As line_write, but every item takes the same way, so each timeslot on it is
    // looked up once; a way is the list of timeslots crossed so far.
    std::vector<std::vector<std::string>> pending{{key}};
    while (!pending.empty()) {
        std::vector<std::string> way = std::move(pending.back());
        pending.pop_back();
        std::vector<std::shared_ptr<Line_tap>> taps;
        std::vector<std::string> onward;
        {
            std::lock_guard<std::mutex> lock(hub.mutex);
            auto it = hub.slots.find(way.back());
            if (it != hub.slots.end())
                taps = it->second.taps;
            for (const auto &r : hub.relays)
                if (r.from == way.back() && std::find(way.begin(), way.end(), r.to) == way.end())
                    onward.push_back(r.to);
        }
        for (const auto &tap : taps)
            queue_items(*tap, items, way);
        for (const auto &to : onward) {
            pending.push_back(way);
            pending.back().push_back(to);
        }
    }
}

uint64_t line_add_relay(Line_hub &hub, const std::string &from, const std::string &to)
{
    std::lock_guard<std::mutex> lock(hub.mutex);
    uint64_t id = hub.next_id++;
    hub.relays.push_back({id, from, to});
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

bool line_take(Line_tap &tap, std::vector<Line_item> &out, int wait_ms)
{
    std::unique_lock<std::mutex> lock(tap.mutex);
    if (tap.items.empty() && !tap.closed && wait_ms > 0)
        tap.arrived.wait_for(lock, std::chrono::milliseconds(wait_ms),
                             [&] { return !tap.items.empty() || tap.closed; });
    if (tap.items.empty())
        return !tap.closed;
    for (auto &item : tap.items)
        out.push_back(std::move(item));
    tap.items.clear();
    tap.bytes = 0;
    return true;
}

double line_octets_per_second(const Line_hub &hub)
{
    return 8000.0 * hub.speed;
}

uint64_t line_clock_ms()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}
