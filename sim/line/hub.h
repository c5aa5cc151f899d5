// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The simulated line: one small hub per span and timeslot, so that jobs meet each other.
// Writers (players, connections, frame-relay and LAPD layers) put octets or whole HDLC
// frames on a timeslot; readers (monitors, detectors, layers, connections) receive what
// is written after they started listening. A timeslot carries what is written to it:
// there is no far end, so a reader on the timeslot a writer writes to hears it.
//
// Connections relay one timeslot to another. An item reaches each timeslot at most once,
// however many ways of connections lead there (by the shortest, which it remembers as
// the timeslots it crossed): a timeslot carries 8000 octets a second, never more, and
// two connections joining two timeslots both ways never carry an item round in a loop.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// A timeslot is named by its key, "pcm1A:16" (line_key in unit/state.h).

struct Line_item {
    bool frame = false;  // a whole HDLC frame (with its FCS), else a run of octets
    std::vector<uint8_t> bytes;
    uint64_t unit_ms = 0;              // when it was put on the line (ms since 1970)
    uint64_t writer = 0;               // the writer's id (see line_writer_id), 0 for none
    std::vector<std::string> crossed;  // the timeslots it has been on, in order
};

// One reader's queue of what arrived on a timeslot. Bounded: when a reader falls too far
// behind, the oldest items are dropped and counted, as a real line does not wait.
struct Line_tap {
    std::string key;
    std::mutex mutex;
    std::deque<Line_item> items;
    size_t bytes = 0;
    uint64_t dropped = 0;
    bool closed = false;  // no longer listening; wakes a reader waiting on an armed tap
    // A reader that waits in poll arms the tap (line_tap_arm): the next item or the
    // close then makes wake_fd readable, once.
    int wake_fd = -1;
    bool armed = false;

    Line_tap() = default;
    Line_tap(const Line_tap &) = delete;
    Line_tap &operator=(const Line_tap &) = delete;
    ~Line_tap();
};

struct Line_relay {
    uint64_t id;
    std::string from, to;
};

struct Line_slot {
    std::vector<std::shared_ptr<Line_tap>> taps;
    unsigned writers = 0;  // jobs that put something on this timeslot
    unsigned layers = 0;   // LAPD layers that answer on this timeslot
};

struct Line_hub {
    double speed = 1;  // octets move at 8000 * speed per second
    std::mutex mutex;
    std::map<std::string, Line_slot> slots;
    std::vector<Line_relay> relays;
    uint64_t next_id = 1;
};

// The most a tap holds before it drops the oldest items: octets, and items (each item
// costs its bookkeeping beside its octets, so a flood of small frames is bounded too).
constexpr size_t LINE_TAP_LIMIT = 4 * 1024 * 1024;
constexpr size_t LINE_TAP_MOST_ITEMS = 32768;

// Starts listening on a timeslot; every item written there from now on is queued.
std::shared_ptr<Line_tap> line_listen(Line_hub &hub, const std::string &key);
// Stops listening; a reader waiting on the tap wakes.
void line_unlisten(Line_hub &hub, const std::shared_ptr<Line_tap> &tap);

// Writers say that they write to a timeslot, so that monitors there show the line's
// traffic instead of generated traffic. Each add is matched by one remove.
void line_add_writer(Line_hub &hub, const std::string &key);
void line_remove_writer(Line_hub &hub, const std::string &key);
bool line_has_writer(Line_hub &hub, const std::string &key);

// LAPD layers say that they answer on a timeslot, so that a layer there knows whether
// another can answer it. Each add is matched by one remove.
void line_add_layer(Line_hub &hub, const std::string &key);
void line_remove_layer(Line_hub &hub, const std::string &key);
unsigned line_layers(Line_hub &hub, const std::string &key);

// A fresh id for a writer, so that a reader can skip what it wrote itself.
uint64_t line_writer_id(Line_hub &hub);

// Puts items on a timeslot, in order: every tap there gets a copy of each, and so does
// every tap of each timeslot the relays lead to from there, once per timeslot. The
// timeslots on their way are looked up once for all of them; what an item holds in
// `crossed` is replaced by the way it took.
void line_write_all(Line_hub &hub, const std::string &key, std::span<const Line_item> items);
// Puts one item on a timeslot (as line_write_all).
void line_write(Line_hub &hub, const std::string &key, const Line_item &item);

// Relays a timeslot to another (a connection job); returns the relay's id. The sink
// counts as written to while the relay exists.
uint64_t line_add_relay(Line_hub &hub, const std::string &from, const std::string &to);
void line_remove_relay(Line_hub &hub, uint64_t id);
// True if a relay leads into or out of the timeslot.
bool line_joined(Line_hub &hub, const std::string &key);
// True if something listens to what is written on the timeslot: a tap there, or on a
// timeslot the relays carry it to.
bool line_heard(Line_hub &hub, const std::string &key);

// Takes everything queued on a tap, without waiting (a reader waits with line_tap_arm).
// Returns false once the tap is closed and empty.
bool line_take(Line_tap &tap, std::vector<Line_item> &out);

// For a reader that waits in poll: -1 if the tap already holds an item or is closed
// (nothing to wait for), else a descriptor that turns readable at the next item or the
// close; -2 if no descriptor can be had (the reader then waits a little and looks
// again). line_tap_disarm ends the wait (whatever woke it).
int line_tap_arm(Line_tap &tap);
void line_tap_disarm(Line_tap &tap);

// Octets per second on one 64 kbit/s timeslot at the hub's speed.
double line_octets_per_second(const Line_hub &hub);
