// SPDX-License-Identifier: BSD-2-Clause
// The LAPD data link state machine (see q921.h). One function per kind of input, each
// a switch over the five states; the MDL error letters are those of Q.921's table
// of management errors.

#include "protocol/q921.h"

#include <algorithm>
#include <utility>

namespace {

// One call into the link: the link, the time, where its output goes and what the call
// was, for the transitions it reports: a frame received, or else a request or a timer.
struct Step {
    Q921_link &link;
    uint64_t now;
    Q921_output &out;
    const char *cause = "";
    const Q921_frame *frame = nullptr;
    bool command = false;  // the frame is a command
    char error = 0;        // the MDL error reported in this call so far
};

unsigned mod128(unsigned n)
{
    return n & 0x7F;
}

// Commands from the network side and responses from the user side carry C/R = 1.
bool cr_bit(const Q921_link &link, bool command)
{
    return link.settings.network == command;
}

void tell(Step &s, Q921_primitive primitive, std::vector<uint8_t> data = {})
{
    s.out.events.push_back({primitive, std::move(data), 0});
}

void mdl_error(Step &s, char letter)
{
    s.out.events.push_back({Q921_primitive::mdl_error, {}, letter});
    s.error = letter;
}

const char *kind_name(Q921_kind kind)
{
    switch (kind) {
    case Q921_kind::i: return "I";
    case Q921_kind::rr: return "RR";
    case Q921_kind::rnr: return "RNR";
    case Q921_kind::rej: return "REJ";
    case Q921_kind::sabme: return "SABME";
    case Q921_kind::dm: return "DM";
    case Q921_kind::ui: return "UI";
    case Q921_kind::disc: return "DISC";
    case Q921_kind::ua: return "UA";
    case Q921_kind::frmr: return "FRMR";
    case Q921_kind::xid: return "XID";
    case Q921_kind::unknown: break;
    }
    return "unknown frame";
}

// "SABME P=1", "UA F=1", "RR command P=1", "REJ response F=0": the P/F bit is a poll in
// a command and a final bit in a response.
std::string frame_cause(const Q921_frame &f, bool command)
{
    bool supervisory =
        f.kind == Q921_kind::rr || f.kind == Q921_kind::rnr || f.kind == Q921_kind::rej;
    std::string text = kind_name(f.kind);
    if (supervisory)
        text += command ? " command" : " response";
    return text + (command ? " P=" : " F=") + (f.pf ? "1" : "0");
}

// Every change of state goes through here, so that each is reported once.
void enter(Step &s, Q921_state state)
{
    Q921_state from = std::exchange(s.link.state, state);
    if (from == state)
        return;
    std::string cause = s.frame ? frame_cause(*s.frame, s.command) : s.cause;
    if (s.error)
        cause += std::string(", MDL error ") + s.error;
    s.out.transitions.push_back({from, state, std::move(cause)});
}

void send_u(Step &s, Q921_kind kind, bool command, bool pf)
{
    const Q921_settings &c = s.link.settings;
    s.out.frames.push_back(q921_u_frame(c.sapi, c.tei, cr_bit(s.link, command), kind, pf));
}

void send_s(Step &s, Q921_kind kind, bool command, bool pf)
{
    const Q921_settings &c = s.link.settings;
    s.out.frames.push_back(
        q921_s_frame(c.sapi, c.tei, cr_bit(s.link, command), kind, s.link.vr, pf));
}

void start_t200(Step &s)
{
    s.link.t200 = s.now + s.link.settings.t200_ms;
}
void start_t203(Step &s)
{
    s.link.t203 = s.now + s.link.settings.t203_ms;
}

void discard_queues(Q921_link &link)
{
    link.unacknowledged.clear();
    link.waiting.clear();
}

void become_established(Step &s)
{
    Q921_link &l = s.link;
    l.vs = l.va = l.vr = 0;
    l.peer_busy = l.reject_sent = false;
    l.t200 = 0;
    start_t203(s);
    enter(s, Q921_state::multiple_frame_established);
}

void become_released(Step &s)
{
    s.link.t200 = s.link.t203 = 0;
    enter(s, Q921_state::tei_assigned);
}

// SABME with P = 1, then wait for the UA (T200).
void establish_data_link(Step &s, bool layer3_initiated)
{
    Q921_link &l = s.link;
    l.peer_busy = l.reject_sent = false;
    l.rc = 0;
    l.layer3_initiated = layer3_initiated;
    l.own_sabme_unanswered = false;  // a UA that comes now answers this SABME
    send_u(s, Q921_kind::sabme, true, true);
    start_t200(s);
    l.t203 = 0;
    enter(s, Q921_state::awaiting_establishment);
}

// A protocol error the link recovers from by establishing itself again.
void reestablish_after(Step &s, char letter)
{
    mdl_error(s, letter);
    establish_data_link(s, false);
}

// An RR command with P = 1: the peer must answer with its N(R).
void enquiry(Step &s)
{
    send_s(s, Q921_kind::rr, true, true);
    start_t200(s);
}

void send_waiting(Step &s)
{
    Q921_link &l = s.link;
    const Q921_settings &c = l.settings;
    while (l.state == Q921_state::multiple_frame_established && !l.peer_busy &&
           !l.waiting.empty() && mod128(l.vs - l.va) < c.k) {
        s.out.frames.push_back(
            q921_i_frame(c.sapi, c.tei, cr_bit(l, true), l.vs, l.vr, false, l.waiting.front()));
        l.unacknowledged.push_back(std::move(l.waiting.front()));
        l.waiting.pop_front();
        l.vs = mod128(l.vs + 1);
        if (!l.t200) {
            l.t203 = 0;
            start_t200(s);
        }
    }
}

// Sent I frames from V(A) on go again, before those never sent.
void retransmit(Q921_link &link)
{
    while (!link.unacknowledged.empty()) {
        link.waiting.push_front(std::move(link.unacknowledged.back()));
        link.unacknowledged.pop_back();
    }
    link.vs = link.va;
}

bool nr_valid(const Q921_link &link, unsigned nr)
{
    return mod128(nr - link.va) <= mod128(link.vs - link.va);
}

void acknowledge(Q921_link &link, unsigned nr)
{
    for (unsigned n = mod128(nr - link.va); n > 0 && !link.unacknowledged.empty(); n--)
        link.unacknowledged.pop_front();
    link.va = nr;
}

// N(R) of a frame in the established state: acknowledges and runs the timers.
void take_nr(Step &s, unsigned nr)
{
    Q921_link &l = s.link;
    if (nr == l.vs) {
        l.t200 = 0;
        start_t203(s);
    } else if (nr != l.va) {
        start_t200(s);
    }
    acknowledge(l, nr);
}

// The establishment this side asked for has come about.
void report_establishment(Step &s)
{
    Q921_link &l = s.link;
    if (l.layer3_initiated) {
        tell(s, Q921_primitive::establish_confirm);
    } else if (l.vs != l.va) {
        discard_queues(l);
        tell(s, Q921_primitive::establish_indication);
    }
}

bool in_multiple_frame_state(const Q921_link &link)
{
    return link.state == Q921_state::multiple_frame_established ||
           link.state == Q921_state::timer_recovery;
}

void on_sabme(Step &s, bool p)
{
    Q921_link &l = s.link;
    bool crossed = l.state == Q921_state::awaiting_establishment;
    switch (l.state) {
    case Q921_state::awaiting_establishment:
        // Both ends asked at once, or ours was sent before the peer was there to hear
        // it. Which, this end cannot tell; waiting for a UA to ours would leave the peer
        // sending I frames to an end that drops them until our T200 sends a SABME that
        // resets the link. So its SABME is taken: the link is up at both ends at once.
        report_establishment(s);
        break;
    case Q921_state::awaiting_release: send_u(s, Q921_kind::dm, false, p); return;
    case Q921_state::tei_assigned:
        discard_queues(l);
        tell(s, Q921_primitive::establish_indication);
        break;
    case Q921_state::multiple_frame_established:
    case Q921_state::timer_recovery:
        mdl_error(s, 'F');
        if (l.vs != l.va) {
            discard_queues(l);
            tell(s, Q921_primitive::establish_indication);
        }
        break;
    }
    send_u(s, Q921_kind::ua, false, p);
    become_established(s);
    // The UA to our own SABME, if the peer heard it, is the peer's next frame.
    l.own_sabme_unanswered = crossed;
    send_waiting(s);
}

void on_disc(Step &s, bool p)
{
    Q921_link &l = s.link;
    if (l.state == Q921_state::awaiting_release) {
        send_u(s, Q921_kind::ua, false, p);
    } else if (!in_multiple_frame_state(l)) {
        send_u(s, Q921_kind::dm, false, p);
    } else {
        discard_queues(l);
        send_u(s, Q921_kind::ua, false, p);
        tell(s, Q921_primitive::release_indication);
        become_released(s);
    }
}

void on_ua(Step &s, bool f)
{
    Q921_link &l = s.link;
    if (!f || (l.state != Q921_state::awaiting_establishment &&
               l.state != Q921_state::awaiting_release)) {
        mdl_error(s, f ? 'C' : 'D');
        return;
    }
    if (l.state == Q921_state::awaiting_release) {
        tell(s, Q921_primitive::release_confirm);
        become_released(s);
        return;
    }
    report_establishment(s);
    become_established(s);
    send_waiting(s);
}

void on_dm(Step &s, bool f)
{
    Q921_link &l = s.link;
    if (in_multiple_frame_state(l)) {
        if (f)
            mdl_error(s, 'B');
        else
            reestablish_after(s, 'E');
    } else if (f && l.state == Q921_state::awaiting_establishment) {
        discard_queues(l);
        tell(s, Q921_primitive::release_indication);
        become_released(s);
    } else if (f && l.state == Q921_state::awaiting_release) {
        tell(s, Q921_primitive::release_confirm);
        become_released(s);
    }
}

void on_i(Step &s, const Q921_frame &f)
{
    Q921_link &l = s.link;
    if (f.ns == l.vr) {
        l.vr = mod128(l.vr + 1);
        l.reject_sent = false;
        tell(s, Q921_primitive::data_indication, {f.info.begin(), f.info.end()});
        send_s(s, Q921_kind::rr, false, f.pf);
    } else if (!l.reject_sent) {
        l.reject_sent = true;
        send_s(s, Q921_kind::rej, false, f.pf);
    } else if (f.pf) {
        send_s(s, Q921_kind::rr, false, true);
    }
    if (!nr_valid(l, f.nr))
        return reestablish_after(s, 'J');
    if (l.state == Q921_state::timer_recovery)
        return acknowledge(l, f.nr);
    take_nr(s, f.nr);
    send_waiting(s);
}

// RR, RNR or REJ in the timer recovery state: a response with F = 1 answers the
// poll, and what the peer has not acknowledged is sent again.
void supervisory_in_recovery(Step &s, const Q921_frame &f, bool command)
{
    Q921_link &l = s.link;
    acknowledge(l, f.nr);
    if (command || !f.pf)
        return;
    l.t200 = 0;
    start_t203(s);
    retransmit(l);
    enter(s, Q921_state::multiple_frame_established);
    send_waiting(s);
}

void on_supervisory(Step &s, const Q921_frame &f, bool command)
{
    Q921_link &l = s.link;
    l.peer_busy = f.kind == Q921_kind::rnr;
    if (command && f.pf)
        send_s(s, Q921_kind::rr, false, true);
    else if (!command && f.pf && l.state == Q921_state::multiple_frame_established)
        mdl_error(s, 'A');
    if (!nr_valid(l, f.nr))
        return reestablish_after(s, 'J');
    if (l.state == Q921_state::timer_recovery)
        return supervisory_in_recovery(s, f, command);
    take_nr(s, f.nr);
    if (f.kind == Q921_kind::rej) {
        l.t200 = 0;
        start_t203(s);
        retransmit(l);
    }
    send_waiting(s);
}

// The letter of a frame that breaks the rules of its kind, or 0.
char invalid_frame(const Q921_link &link, const Q921_frame &f)
{
    switch (f.kind) {
    case Q921_kind::unknown: return 'L';
    case Q921_kind::i: return f.info.size() > link.settings.n201 ? 'O' : 0;
    case Q921_kind::rr:
    case Q921_kind::rnr:
    case Q921_kind::rej: return f.info.empty() ? 0 : 'N';
    case Q921_kind::sabme:
    case Q921_kind::dm:
    case Q921_kind::disc:
    case Q921_kind::ua: return f.info.empty() ? 0 : 'M';
    default: return 0;
    }
}

void dispatch(Step &s, const Q921_frame &f, bool command)
{
    switch (f.kind) {
    case Q921_kind::sabme: return on_sabme(s, f.pf);
    case Q921_kind::disc: return on_disc(s, f.pf);
    case Q921_kind::ua: return on_ua(s, f.pf);
    case Q921_kind::dm: return on_dm(s, f.pf);
    case Q921_kind::frmr:
        if (in_multiple_frame_state(s.link))
            reestablish_after(s, 'K');
        return;
    case Q921_kind::i:
    case Q921_kind::rr:
    case Q921_kind::rnr:
    case Q921_kind::rej:
        if (s.link.state == Q921_state::tei_assigned && command && f.pf)
            send_u(s, Q921_kind::dm, false, true);
        if (!in_multiple_frame_state(s.link))
            return;
        if (f.kind == Q921_kind::i)
            return on_i(s, f);
        return on_supervisory(s, f, command);
    default: return;  // UI and XID carry nothing for this link
    }
}

void on_t200(Step &s)
{
    Q921_link &l = s.link;
    bool exhausted = l.rc >= l.settings.n200;
    s.cause = "T200 expired";
    if (exhausted && l.state != Q921_state::multiple_frame_established)
        s.cause = "T200 expired, N200 exceeded";
    switch (l.state) {
    case Q921_state::awaiting_establishment:
        if (!exhausted)
            break;
        discard_queues(l);
        mdl_error(s, 'G');
        tell(s, Q921_primitive::release_indication);
        return become_released(s);
    case Q921_state::awaiting_release:
        if (!exhausted)
            break;
        mdl_error(s, 'H');
        tell(s, Q921_primitive::release_confirm);
        return become_released(s);
    case Q921_state::multiple_frame_established:
        l.rc = 0;
        enter(s, Q921_state::timer_recovery);
        break;
    case Q921_state::timer_recovery:
        if (exhausted)
            return reestablish_after(s, 'I');
        break;
    case Q921_state::tei_assigned: return;
    }
    l.rc++;
    if (l.state == Q921_state::timer_recovery)
        return enquiry(s);
    send_u(s, l.state == Q921_state::awaiting_release ? Q921_kind::disc : Q921_kind::sabme, true,
           true);
    start_t200(s);
}

}  // namespace

void q921_init(Q921_link &link, const Q921_settings &settings)
{
    link = Q921_link{};
    link.settings = settings;
}

void q921_establish_request(Q921_link &link, uint64_t now, Q921_output &out)
{
    Step s{link, now, out, "DL-ESTABLISH-REQ"};
    if (link.state == Q921_state::awaiting_release)
        return;
    if (link.state != Q921_state::tei_assigned)
        discard_queues(link);
    if (link.state == Q921_state::awaiting_establishment)
        link.layer3_initiated = true;
    else
        establish_data_link(s, true);
}

void q921_release_request(Q921_link &link, uint64_t now, Q921_output &out)
{
    Step s{link, now, out, "DL-RELEASE-REQ"};
    if (link.state == Q921_state::tei_assigned ||
        link.state == Q921_state::awaiting_establishment) {
        discard_queues(link);
        tell(s, Q921_primitive::release_confirm);
        become_released(s);
    } else if (in_multiple_frame_state(link)) {
        discard_queues(link);
        link.rc = 0;
        send_u(s, Q921_kind::disc, true, true);
        link.t203 = 0;
        start_t200(s);
        enter(s, Q921_state::awaiting_release);
    }
}

void q921_data_request(Q921_link &link, uint64_t now, std::span<const uint8_t> data,
                       Q921_output &out)
{
    bool accepted = in_multiple_frame_state(link) ||
                    (link.state == Q921_state::awaiting_establishment && link.layer3_initiated);
    if (!accepted || data.size() > link.settings.n201 ||
        link.waiting.size() >= link.settings.queue_limit)
        return;
    link.waiting.emplace_back(data.begin(), data.end());
    Step s{link, now, out, "DL-DATA-REQ"};
    send_waiting(s);
}

void q921_frame_received(Q921_link &link, uint64_t now, std::span<const uint8_t> bytes,
                         Q921_output &out)
{
    Q921_frame f;
    if (!q921_parse(bytes, f) || f.sapi != link.settings.sapi || f.tei != link.settings.tei)
        return;
    bool command = f.cr != link.settings.network;  // the peer is the other side
    Step s{link, now, out, "", &f, command};
    bool own_sabme_answered = std::exchange(link.own_sabme_unanswered, false) &&
                              f.kind == Q921_kind::ua && f.pf && f.info.empty();
    if (own_sabme_answered)
        return;  // the link is up already
    if (char letter = invalid_frame(link, f)) {
        if (in_multiple_frame_state(link))
            reestablish_after(s, letter);
        return;
    }
    if (f.kind == Q921_kind::i && !command)
        return;  // I frames are always commands
    dispatch(s, f, command);
}

void q921_tick(Q921_link &link, uint64_t now, Q921_output &out)
{
    Step s{link, now, out};
    if (link.t200 && now >= link.t200) {
        link.t200 = 0;
        on_t200(s);
    }
    if (link.t203 && now >= link.t203 && link.state == Q921_state::multiple_frame_established) {
        link.t203 = 0;
        link.rc = 0;
        s.cause = "T203 expired";
        enter(s, Q921_state::timer_recovery);
        enquiry(s);
    }
}

uint64_t q921_next_deadline(const Q921_link &link)
{
    uint64_t t203 = link.state == Q921_state::multiple_frame_established ? link.t203 : 0;
    if (!link.t200 || !t203)
        return link.t200 ? link.t200 : t203;
    return std::min(link.t200, t203);
}

const char *q921_state_name(Q921_state state)
{
    switch (state) {
    case Q921_state::tei_assigned: return "TEI assigned";
    case Q921_state::awaiting_establishment: return "awaiting establishment";
    case Q921_state::awaiting_release: return "awaiting release";
    case Q921_state::multiple_frame_established: return "multiple frame established";
    case Q921_state::timer_recovery: return "timer recovery";
    }
    return "?";
}
