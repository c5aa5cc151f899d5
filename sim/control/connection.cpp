// SPDX-License-Identifier: BSD-2-Clause
// One control connection: reads framed messages, answers each in order (or as the
// fault script says), carries out what the answers imply, and sends the connection's
// scheduled events. When the connection ends, the jobs it owns end with it, except
// when the unit hangs up on it (a scripted fault): then they go on without it.

#include "control/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "unit/commands.h"
#include "unit/events.h"
#include "control/restart.h"
#include "control/server.h"
#include "unit/xml.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Timer {
    Clock::time_point due;
    unsigned every_ms;  // 0: once
    std::string body;   // empty: the numbered alarm
};

std::vector<Timer> make_timers(const Server &server)
{
    std::vector<Timer> timers;
    auto now = Clock::now();
    for (const auto &e : server.options.faults.events)
        timers.push_back({now + std::chrono::milliseconds(e.after_ms), e.every_ms, e.body});
    if (unsigned ms = server.options.alarm_every_ms)
        timers.push_back({now + std::chrono::milliseconds(ms), ms, ""});
    return timers;
}

// Sends what is due; returns how long until the next timer (at most 500 ms).
int fire_timers(Server &server, Connection &c, std::vector<Timer> &timers)
{
    auto now = Clock::now();
    auto next = now + std::chrono::milliseconds(500);
    for (auto &t : timers) {
        if (t.due <= now && t.due != Clock::time_point::max()) {
            std::string body = t.body.empty()
                                   ? event_alarm("board", "temperature", ++server.alarm_sequence)
                                   : t.body;
            connection_send(c, frame_message("text/xml", body));
            t.due =
                t.every_ms ? now + std::chrono::milliseconds(t.every_ms) : Clock::time_point::max();
        }
        next = std::min(next, t.due);
    }
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [](const Timer &t) { return t.due == Clock::time_point::max(); }),
                 timers.end());
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    return int(std::max<long long>(wait, 0));
}

void trace(const Server &server, const Connection &c, const char *direction,
           const std::string &text)
{
    if (!server.options.verbose)
        return;
    constexpr size_t shown = 400;
    std::string cut = text.size() > shown ? text.substr(0, shown) + "..." : text;
    std::fprintf(stderr, "vexasim: %s %s %s\n", c.controller_id.c_str(), direction, cut.c_str());
}

// A written image: the ok answer and the install-done report `event`, the report after
// the install time, in the order the fault script gives. The reports are the
// connection's timers: they go out while it is served, and with it they end.
void schedule_install_done(Server &server, Connection &c, std::vector<Timer> &timers,
                           const std::string &event)
{
    const std::string ok = "<ok/>";
    bool done_first = server.options.faults.install_done_first;
    if (!done_first)
        connection_send(c, frame_message("text/xml", ok));
    auto due = Clock::now() + std::chrono::milliseconds(server.options.install_ms);
    timers.push_back({due, 0, event});
    if (done_first)
        timers.push_back({due, 0, ok});
}

void carry_out(Server &server, Connection &c, std::vector<Timer> &timers,
               const std::vector<Effect> &effects)
{
    for (const auto &e : effects) {
        switch (e.kind) {
        case Effect_kind::broadcast_event: broadcast_event(server, e.text); break;
        case Effect_kind::send_event: connection_send(c, frame_message("text/xml", e.text)); break;
        case Effect_kind::start_job: {
            Job copy;
            bool found = false;
            {
                Unit_access access(server);
                if (Job *job = find_job(access.unit, e.text)) {
                    copy = *job;
                    found = true;
                }
            }
            if (found)
                data_start_job(server.data, copy);
            break;
        }
        case Effect_kind::end_job: data_end_job(server.data, e.text); break;
        case Effect_kind::install_done: schedule_install_done(server, c, timers, e.text); break;
        case Effect_kind::restart: firmware_request_restart(server); break;
        }
    }
}

// A scripted answer instead of the real one; false when the connection is to close.
bool faulted_answer(Server &server, Connection &c, const Answer_rule &rule)
{
    trace(server, c, "-> (scripted)", rule.bytes);
    if (rule.action == Fault_action::answer)
        return connection_send(c, frame_message("text/xml", rule.bytes));
    connection_send(c, rule.bytes);
    return rule.action != Fault_action::close;
}

// Handles one message; false when the connection is to close.
bool handle(Server &server, Connection &c, Session &session, std::vector<Timer> &timers, int number,
            const Framed_message &m)
{
    trace(server, c, "<-", m.type == "text/xml" ? m.body : m.type + " upload");
    if (const Answer_rule *rule = fault_rule_for(server.options.faults, number, m.body))
        return faulted_answer(server, c, *rule);
    // the monitors' counts as they stand, for the unit to answer queries with
    auto counts = data_units_sent(server.data);
    Reply reply;
    {
        Unit_access access(server);
        for (const auto &[id, units] : counts)
            job_units_reported(access.unit, id, units);
        reply = handle_message(access.unit, session, m);
    }
    // queued as one, so that a text resource's text follows its answer whatever the bound
    std::string framed;
    for (const auto &out : reply.messages) {
        trace(server, c, "->",
              out.type == "text/xml" ? out.body
                                     : "text of " + std::to_string(out.body.size()) + " bytes");
        framed += frame_message(out.type, out.body);
    }
    if (!framed.empty() && !connection_send(c, framed))
        return false;
    carry_out(server, c, timers, reply.effects);
    return !reply.close;
}

// A message refused before its body was read is answered with an error.
bool answer_refusal(Server &server, Connection &c, const std::string &why)
{
    std::string answer = "<error>" + xml_safe_text(why) + "</error>";
    trace(server, c, "->", answer);
    return connection_send(c, frame_message("text/xml", answer));
}

// A refused upload: the install that announced it is over.
bool refuse_upload(Server &server, Connection &c, Session &session, const std::string &why)
{
    session.awaiting_upload = false;
    return answer_refusal(server, c, why);
}

void register_connection(Server &server, const std::shared_ptr<Connection> &c, bool add)
{
    std::lock_guard<std::mutex> lock(server.connections_mutex);
    auto &all = server.connections;
    if (add)
        all.push_back(c);
    else
        all.erase(std::remove(all.begin(), all.end(), c), all.end());
}

enum class Ending { normal, hung_up };

// Milliseconds until the scripted hangup (at most `limit`); 0 once it is due.
int until_hangup(Clock::time_point hangup, int limit)
{
    if (hangup == Clock::time_point::max())
        return limit;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(hangup - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, limit));
}

Ending serve_messages(Server &server, Connection &c, Session &session, Clock::time_point hangup)
{
    std::vector<Timer> timers = make_timers(server);
    Frame_reader reader;
    reader.budgets = &server.budgets;
    int number = 0;
    std::vector<char> chunk(65536);
    while (c.outbox.open && !server.stop) {
        int wait = until_hangup(hangup, fire_timers(server, c, timers));
        if (hangup <= Clock::now())
            return Ending::hung_up;
        pollfd p{c.fd, POLLIN, 0};
        int ready = poll(&p, 1, wait);
        if (ready <= 0)
            continue;
        ssize_t n = recv(c.fd, chunk.data(), chunk.size(), 0);
        if (n <= 0)
            return Ending::normal;
        frame_reader_feed(reader, chunk.data(), size_t(n));
        Framed_message m;
        for (;;) {
            Frame_status status = frame_reader_next(reader, m);
            if (status == Frame_status::need_more)
                break;
            if (status == Frame_status::broken) {
                trace(server, c, "closed:", reader.error);
                return Ending::normal;
            }
            if (status == Frame_status::no_room) {  // its body is not read: the stream ends
                answer_refusal(server, c, reader.error);
                return Ending::normal;
            }
            ++number;
            bool go_on = status == Frame_status::refused
                             ? refuse_upload(server, c, session, reader.error)
                             : handle(server, c, session, timers, number, m);
            if (!go_on)
                return Ending::normal;
        }
    }
    return Ending::normal;
}

// The connection is gone but its jobs stay: only its controller job is removed.
void hang_up(Server &server, const Session &session)
{
    session_hang_up(Unit_access(server).unit, session);
}

// The connection ended on its own: its controller job and every job it owns end too.
void end_session(Server &server, Session &session)
{
    std::vector<std::string> ended;
    {
        session_close(Unit_access(server).unit, session, ended);
    }
    for (const auto &id : ended)
        data_end_job(server.data, id);
}

// What was queued goes out first (a scripted cut-off message, the answer to bye).
void close_connection(Connection &c)
{
    outbox_finish(c.outbox);
    outbox_close(c.outbox);
}

}  // namespace

bool connection_send(Connection &c, const std::string &bytes)
{
    return outbox_put(c.outbox, bytes);
}

void serve_connection(Server &server, std::shared_ptr<Connection> c)
{
    if (!outbox_start(c->outbox, c->fd)) {
        outbox_close(c->outbox);
        c->ended = true;
        return;
    }
    Session session;
    bool failsafe = false;
    {
        Unit_access access(server);
        session_open(access.unit, session, c->peer_ip, c->peer_port);
        failsafe = access.unit.failsafe;
    }
    c->controller_id = session.controller_id;
    unsigned hangup_ms = server.options.faults.hangup_ms;
    Clock::time_point hangup =
        hangup_ms ? Clock::now() + std::chrono::milliseconds(hangup_ms) : Clock::time_point::max();
    trace(server, *c, "connected from", c->peer_ip + ":" + std::to_string(c->peer_port));
    if (failsafe)
        connection_send(*c, frame_message("text/xml", event_failsafe_mode()));
    register_connection(server, c, true);
    Ending ending = serve_messages(server, *c, session, hangup);
    register_connection(server, c, false);
    if (ending == Ending::hung_up)
        hang_up(server, session);
    else
        end_session(server, session);
    close_connection(*c);
    trace(server, *c,
          ending == Ending::hung_up ? "hung up (scripted), jobs left running" : "closed", "");
    c->ended = true;
}
