// SPDX-License-Identifier: BSD-2-Clause
// The lapd_layer job: LAPD (Q.921, see protocol/q921.h) on its timeslot of the simulated line,
// as the user or the network side, for a client that speaks primitives on the data
// connection (its records encoded and decoded by the connection, line/jobs.h).
//
// The layer hears its source timeslot and writes its frames to its sink (the same
// timeslot as a rule). The far end is whatever answers there: another layer on the
// same timeslot or on one joined to it by connections. When nothing can answer (no
// connection joins the timeslots and no other layer is on them), the simulator's own
// peer answers as the other side, writing to the source, and sends the data of every
// I frame back.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>

#include "protocol/q921.h"
#include "line/runners.h"
#include "net/net.h"  // unit_clock_ms
#include "protocol/crc.h"

namespace {

// How long a newly connected client has to ask for something before the layer answers
// what it hears on the line; half a T200, so that a peer's SABME held meanwhile is
// answered before the peer sends it again.
constexpr uint64_t client_first_ms = 500;

// One end of the link and the id its frames carry on the line.
struct End {
    Q921_link link;
    uint64_t writer = 0;
    bool own_peer = false;
    std::string name{};  // for the trace: "pcm1A:16 user side", "... (own peer)"
};

struct Layer {
    Line_job_context &c;
    Line_hub &hub;
    std::string source, sink;
    std::shared_ptr<Line_tap> tap{};
    End layer{}, peer{};
    std::deque<std::vector<uint8_t>> to_peer{};  // the layer's frames the own peer hears
    std::vector<uint8_t> from_client{};          // bytes of primitives not yet complete
    bool client_open = true;
    bool client_spoke = false;     // a first primitive has come from the client
    uint64_t hold_line_until = 0;  // what is heard waits until then, or until it spoke
    bool was_up = false;           // the link has been up (the scripted faults are sent then)
    unsigned i_frames = 0;         // received, towards the scripted release
    bool release_due = false;
};

uint64_t clock_ms()
{
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool holding_the_line(const Layer &l, uint64_t now)
{
    return !l.client_spoke && now < l.hold_line_until;
}

void log(const Layer &l, const std::string &text)
{
    if (l.c.settings.verbose)
        std::fprintf(stderr, "vexasim: %s: %s\n", l.c.job.id.c_str(), text.c_str());
}

bool send_to_client(Layer &l, const uint8_t *data, size_t length)
{
    if (l.client_open && !l.c.data->give(std::span(data, length)))
        l.client_open = false;
    return l.client_open;
}

void send_primitive(Layer &l, uint8_t opcode, const std::vector<uint8_t> &data = {})
{
    std::vector<uint8_t> record = l.c.data->encode(uint16_t(l.c.job.tag), opcode, data);
    send_to_client(l, record.data(), record.size());
}

// The scripted faults that wait for the link to be up, once per job.
void first_up(Layer &l)
{
    if (l.was_up)
        return;
    l.was_up = true;
    const Lapd_faults &faults = l.c.settings.lapd;
    if (faults.mdl_error) {
        log(l, std::string("MDL error ") + faults.mdl_error + " (scripted)");
        send_primitive(l, MDL_ERROR_INDICATION, {uint8_t(faults.mdl_error)});
    }
    for (const std::string &bytes : faults.primitives) {
        log(l, "a primitive of " + std::to_string(bytes.size()) + " bytes (scripted)");
        send_to_client(l, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
}

void data_received(Layer &l, const std::vector<uint8_t> &data)
{
    send_primitive(l, DL_DATA_INDICATION, data);
    unsigned after = l.c.settings.lapd.release_after;
    if (after && ++l.i_frames == after)
        l.release_due = true;
}

// What the layer tells its client. The layer releases its link only when scripted to,
// so its client hears of that release as an indication.
void tell_client(Layer &l, const Q921_event &e)
{
    switch (e.primitive) {
    case Q921_primitive::establish_confirm:
        send_primitive(l, DL_ESTABLISH_CONFIRM);
        return first_up(l);
    case Q921_primitive::establish_indication:
        send_primitive(l, DL_ESTABLISH_INDICATION);
        return first_up(l);
    case Q921_primitive::release_confirm:
    case Q921_primitive::release_indication: return send_primitive(l, DL_RELEASE_INDICATION);
    case Q921_primitive::data_indication: return data_received(l, e.data);
    case Q921_primitive::mdl_error:
        log(l, std::string("MDL error ") + e.error);
        return send_primitive(l, MDL_ERROR_INDICATION, {uint8_t(e.error)});
    }
}

// One line per change of an end's state, with what caused it.
void trace(const Layer &l, const End &end, const Q921_transition &t)
{
    log(l, end.name + ": " + q921_state_name(t.from) + " -> " + q921_state_name(t.to) + " (" +
               t.cause + ")");
}

void put_on_line(Layer &l, const End &from, std::vector<uint8_t> frame)
{
    uint16_t fcs = crc16_x25(frame.data(), frame.size());
    frame.push_back(uint8_t(fcs));
    frame.push_back(uint8_t(fcs >> 8));
    Line_item item;
    item.frame = true;
    item.bytes = std::move(frame);
    item.unit_ms = unit_clock_ms();
    item.writer = from.writer;
    line_write(l.hub, from.own_peer ? l.source : l.sink, std::move(item));
}

bool own_peer_answers(Layer &l)
{
    return !line_joined(l.hub, l.source) && !line_joined(l.hub, l.sink) &&
           line_layers(l.hub, l.source) <= 1 && line_layers(l.hub, l.sink) <= 1;
}

// Carries out what one end's link produced: frames onto the line, primitives to its
// user (the client, or the own peer, which sends data back).
void apply(Layer &l, End &from, Q921_output &out)
{
    for (const Q921_transition &t : out.transitions)
        trace(l, from, t);
    bool peer_hears = !from.own_peer && own_peer_answers(l);
    for (auto &frame : out.frames) {
        if (peer_hears)
            l.to_peer.push_back(frame);
        put_on_line(l, from, std::move(frame));
    }
    for (const Q921_event &e : out.events) {
        if (!from.own_peer) {
            tell_client(l, e);
        } else if (e.primitive == Q921_primitive::data_indication) {
            Q921_output echo;
            q921_data_request(from.link, clock_ms(), e.data, echo);
            apply(l, from, echo);
        }
    }
}

void from_client(Layer &l, uint8_t opcode, std::span<const uint8_t> data)
{
    Q921_output out;
    if (opcode == DL_ESTABLISH_REQUEST) {
        log(l, "DL-ESTABLISH request");
        q921_establish_request(l.layer.link, clock_ms(), out);
    } else if (opcode == DL_DATA_REQUEST) {
        log(l, "DL-DATA request of " + std::to_string(data.size()) + " bytes");
        q921_data_request(l.layer.link, clock_ms(), data, out);
    } else {
        log(l, "ignored a primitive with opcode " + std::to_string(opcode));
    }
    apply(l, l.layer, out);
}

// Takes the complete primitives out of what the client sent. A length that cannot be
// a primitive leaves the stream impossible to follow: the connection ends.
void take_primitives(Layer &l)
{
    auto &b = l.from_client;
    while (l.client_open) {
        Line_record p = l.c.data->decode(b);
        if (p.bad) {
            log(l,
                "a primitive of length " + std::to_string(p.length) + " from the client: closing");
            l.client_open = false;
            return;
        }
        if (p.size == 0)
            return;
        l.client_spoke = true;
        from_client(l, p.opcode, p.body);
        b.erase(b.begin(), b.begin() + long(p.size));
    }
}

// Reads what the client sent, if anything (the job's wait says when to look).
void read_client(Layer &l)
{
    uint8_t chunk[4096];
    long n = l.c.data->take(chunk, sizeof chunk);
    if (n == 0)
        return;
    if (n < 0) {
        l.client_open = false;
        return;
    }
    l.from_client.insert(l.from_client.end(), chunk, chunk + n);
    take_primitives(l);
}

void receive(Layer &l, End &at, std::span<const uint8_t> frame)
{
    Q921_output out;
    q921_frame_received(at.link, clock_ms(), frame, out);
    apply(l, at, out);
}

bool fcs_correct(const std::vector<uint8_t> &bytes)
{
    size_t n = bytes.size();
    return n >= 2 && crc16_x25(bytes.data(), n - 2) == (bytes[n - 2] | bytes[n - 1] << 8);
}

// The own peer hears what the layer sent; the layer hears the frames with a correct
// FCS on its source timeslot, except its own. Until its client has spoken (for a
// moment after it connected) the layer leaves what it hears waiting: a peer's SABME
// that came first would otherwise bring the link up by indication, and the client's
// request that follows would then reset it under the peer's first I frames. Held,
// the SABME meets the client's request as a collision, and both ends are confirmed.
void read_line(Layer &l)
{
    while (!l.to_peer.empty()) {
        std::vector<uint8_t> frame = std::move(l.to_peer.front());
        l.to_peer.pop_front();
        receive(l, l.peer, frame);
    }
    if (holding_the_line(l, clock_ms()))
        return;
    std::vector<Line_item> items;
    line_take(*l.tap, items);
    for (const Line_item &item : items)
        if (item.frame && item.writer != l.layer.writer && fcs_correct(item.bytes))
            receive(l, l.layer, std::span<const uint8_t>(item.bytes.data(), item.bytes.size() - 2));
}

void run_timers(Layer &l)
{
    uint64_t now = clock_ms();
    Q921_output out;
    q921_tick(l.layer.link, now, out);
    if (l.release_due) {
        l.release_due = false;
        log(l, "releasing the data link (scripted)");
        q921_release_request(l.layer.link, now, out);
    }
    apply(l, l.layer, out);
    if (own_peer_answers(l)) {
        Q921_output peer_out;
        q921_tick(l.peer.link, now, peer_out);
        apply(l, l.peer, peer_out);
    }
}

const char *side_name(const Q921_link &link)
{
    return link.settings.network ? " network side" : " user side";
}

void start_ends(Layer &l)
{
    Q921_settings s;
    s.network = l.c.job.side == "network";
    s.sapi = l.c.job.sapi;
    s.tei = l.c.job.tei;
    q921_init(l.layer.link, s);
    s.network = !s.network;
    q921_init(l.peer.link, s);
    l.layer.writer = line_writer_id(l.hub);
    l.peer.writer = line_writer_id(l.hub);
    l.peer.own_peer = true;
    l.layer.name = l.source + side_name(l.layer.link);
    l.peer.name = l.source + side_name(l.peer.link) + " (own peer)";
}

// How long the job may wait for its client and the line: until the earliest timer of
// either end, the end of the hold on the line, or not at all while the own peer has
// frames to hear or a scripted release is due; -1: until something comes.
int wait_ms(Layer &l, uint64_t now)
{
    if (!l.to_peer.empty() || l.release_due)
        return 0;
    uint64_t until = q921_next_deadline(l.layer.link);
    uint64_t peer = own_peer_answers(l) ? q921_next_deadline(l.peer.link) : 0;
    if (peer && (!until || peer < until))
        until = peer;
    if (holding_the_line(l, now) && (!until || l.hold_line_until < until))
        until = l.hold_line_until;
    if (!until)
        return -1;
    return until <= now ? 0 : int(std::min<uint64_t>(until - now, 60000));
}

}  // namespace

void run_lapd_layer(Line_job_context &c)
{
    if (c.job.sources.empty())
        return;
    const std::string &source = c.job.sources[0].line;
    Layer l{c, c.hub, source, c.job.sinks.empty() ? source : c.job.sinks[0].line};
    start_ends(l);
    l.tap = line_listen(l.hub, l.source);
    line_add_writer(l.hub, l.sink);
    line_add_layer(l.hub, l.source);
    l.client_open = line_job_connect(c);  // on the line before the client can ask anything
    l.hold_line_until = clock_ms() + client_first_ms;
    while (!c.stop && l.client_open) {
        read_client(l);
        read_line(l);
        run_timers(l);
        if (!l.client_open)
            break;
        // While the line is held, what waits on the tap is left there: the wait is then
        // for the client and the end of the hold (both judged at one instant).
        uint64_t now = clock_ms();
        Line_tap *tap = holding_the_line(l, now) ? nullptr : l.tap.get();
        line_job_wait(c, true, tap, wait_ms(l, now));
    }
    line_remove_layer(l.hub, l.source);
    line_remove_writer(l.hub, l.sink);
    line_unlisten(l.hub, l.tap);
}
