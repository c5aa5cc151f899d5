// SPDX-License-Identifier: BSD-2-Clause
// A primary-rate ISDN D channel: LAPD between a terminal and the network, with the
// Q.931 messages of one call after another. Both directions appear in the stream;
// N(S) and N(R) follow each side's count of I frames sent and received.

#include "protocol/q921_frame.h"
#include "traffic/traffic_internal.h"

namespace {

enum Side { USER, NETWORK };

enum Frame_kind {
    FRAME_SABME,     // set asynchronous balanced mode extended (command, P = 1)
    FRAME_UA,        // its acknowledgement (response, F = 1)
    FRAME_RR_POLL,   // receiver ready as a poll (command, P = 1)
    FRAME_RR_FINAL,  // the answer to a poll (response, F = 1)
    FRAME_RR,        // receiver ready acknowledging I frames (response)
    FRAME_INFO,      // I frame carrying a Q.931 message
};

enum Q931_message : unsigned {
    Q931_NONE = 0x00,
    Q931_ALERTING = 0x01,
    Q931_CALL_PROCEEDING = 0x02,
    Q931_SETUP = 0x05,
    Q931_CONNECT = 0x07,
    Q931_CONNECT_ACK = 0x0F,
    Q931_DISCONNECT = 0x45,
    Q931_RELEASE = 0x4D,
    Q931_RELEASE_COMPLETE = 0x5A,
};

struct Script_step {
    Side from;
    Frame_kind kind;
    Q931_message message;
};

// The link comes up once; then the call script repeats.
constexpr Script_step link_start[] = {
    {USER, FRAME_SABME, Q931_NONE},
    {NETWORK, FRAME_UA, Q931_NONE},
};
// clang-format off
constexpr Script_step call_script[] = {
    {USER, FRAME_INFO, Q931_SETUP},
    {NETWORK, FRAME_INFO, Q931_CALL_PROCEEDING},
    {USER, FRAME_RR, Q931_NONE},
    {NETWORK, FRAME_INFO, Q931_ALERTING},
    {NETWORK, FRAME_INFO, Q931_CONNECT},
    {USER, FRAME_INFO, Q931_CONNECT_ACK},
    {NETWORK, FRAME_RR, Q931_NONE},
    {NETWORK, FRAME_RR_POLL, Q931_NONE},
    {USER, FRAME_RR_FINAL, Q931_NONE},
    {USER, FRAME_INFO, Q931_DISCONNECT},
    {NETWORK, FRAME_INFO, Q931_RELEASE},
    {USER, FRAME_INFO, Q931_RELEASE_COMPLETE},
    {NETWORK, FRAME_RR, Q931_NONE},
};
// clang-format on
constexpr unsigned start_steps = sizeof link_start / sizeof link_start[0];
constexpr unsigned call_steps = sizeof call_script / sizeof call_script[0];

// Address field: SAPI 0 (call control), TEI 0 (primary rate). Commands from the
// network and responses from the user carry C/R = 1.
constexpr int sapi = 0;
constexpr int tei = 0;
bool cr_bit(Side from, bool command)
{
    return (from == NETWORK) == command;
}

void put_header(Unit_writer &w, const Q921_header &h)
{
    put_bytes(w, h.bytes.data(), h.size);
}

// An information element of codeset 0: identifier, length, contents.
void put_ie(Unit_writer &w, unsigned id, const uint8_t *contents, size_t length)
{
    put8(w, id);
    put8(w, static_cast<unsigned>(length));
    put_bytes(w, contents, length);
}

void put_number_ie(Unit_writer &w, unsigned id, const uint8_t *octets3, size_t count,
                   const char *digits)
{
    put8(w, id);
    size_t length_at = w.size;
    put8(w, 0);
    put_bytes(w, octets3, count);
    put_text(w, digits);
    patch8(w, length_at, static_cast<unsigned>(w.size - length_at - 1));
}

void put_channel_ie(Unit_writer &w, unsigned channel)
{
    // Primary rate, exclusive, channel indicated; ITU coding, number, B-channel units.
    const uint8_t channel_id[] = {0xA9, 0x83, static_cast<uint8_t>(0x80 | channel)};
    put_ie(w, 0x18, channel_id, sizeof channel_id);
}

void put_information_elements(Lapd_link &link, Unit_writer &w, Q931_message message, Side from)
{
    switch (message) {
    case Q931_SETUP: {
        const uint8_t bearer[] = {0x80, 0x90, 0xA3};  // speech, 64 kbit/s circuit, A-law
        put_ie(w, 0x04, bearer, sizeof bearer);
        put_channel_ie(w, link.channel);
        const uint8_t calling[] = {0x21, 0x83};  // national, ISDN plan; allowed, network
        put_number_ie(w, 0x6C, calling, sizeof calling, link.calling);
        const uint8_t called[] = {0xA1};  // national, ISDN plan
        put_number_ie(w, 0x70, called, sizeof called, link.called);
        break;
    }
    case Q931_CALL_PROCEEDING: put_channel_ie(w, link.channel); break;
    case Q931_ALERTING: {
        const uint8_t progress[] = {0x82, 0x88};  // public network: in-band information
        put_ie(w, 0x1E, progress, sizeof progress);
        break;
    }
    case Q931_DISCONNECT: {
        // Normal call clearing, located at the user or the public network.
        const uint8_t cause[] = {static_cast<uint8_t>(from == USER ? 0x80 : 0x82), 0x90};
        put_ie(w, 0x08, cause, sizeof cause);
        break;
    }
    default: break;
    }
}

// Q.931 header: protocol discriminator, a 2-byte call reference whose flag marks
// messages from the side that did not allocate it (the network here), message type.
void put_q931(Lapd_link &link, Unit_writer &w, Q931_message message, Side from)
{
    put8(w, 0x08);
    put8(w, 0x02);
    put16be(w, link.call_reference | (from == NETWORK ? 0x8000 : 0));
    put8(w, message);
    put_information_elements(link, w, message, from);
}

void new_call(Lapd_link &link)
{
    link.call_reference = (link.call_reference + 1) & 0x7FFF;
    if (link.call_reference == 0)
        link.call_reference = 1;
    link.channel = random_between(link.random, 1, 30);
    random_digits(link.random, link.called, random_between(link.random, 7, 10));
    random_digits(link.random, link.calling, random_between(link.random, 7, 10));
}

void put_frame(Lapd_link &link, Unit_writer &w, const Script_step &step)
{
    unsigned &sent = step.from == USER ? link.user_sent : link.network_sent;
    unsigned received = step.from == USER ? link.network_sent : link.user_sent;
    switch (step.kind) {
    case FRAME_SABME:
        put_header(w, q921_u_header(sapi, tei, cr_bit(step.from, true), Q921_kind::sabme, true));
        break;
    case FRAME_UA:
        put_header(w, q921_u_header(sapi, tei, cr_bit(step.from, false), Q921_kind::ua, true));
        break;
    case FRAME_RR_POLL:
    case FRAME_RR_FINAL:
    case FRAME_RR:
        put_header(w, q921_s_header(sapi, tei, cr_bit(step.from, step.kind == FRAME_RR_POLL),
                                    Q921_kind::rr, received, step.kind != FRAME_RR));
        break;
    case FRAME_INFO:
        put_header(w, q921_i_header(sapi, tei, cr_bit(step.from, true), sent, received, false));
        sent = (sent + 1) % 128;
        put_q931(link, w, step.message, step.from);
        break;
    }
    put_fcs(w);
}

}  // namespace

void lapd_link_init(Lapd_link &link, uint32_t seed)
{
    random_seed(link.random, seed ^ 0x4C415044u);
    link.user_sent = link.network_sent = 0;
    link.step = 0;
    link.call_reference = random_between(link.random, 1, 0x7FFE);
    new_call(link);
}

void lapd_next_frame(Lapd_link &link, Unit_writer &w)
{
    if (link.step < start_steps) {
        put_frame(link, w, link_start[link.step++]);
        return;
    }
    unsigned at = (link.step - start_steps) % call_steps;
    put_frame(link, w, call_script[at]);
    link.step = start_steps + (at + 1) % call_steps;
    if (at + 1 == call_steps)
        new_call(link);
}

void lapd_smallest_frame(Lapd_link &link, Unit_writer &w)
{
    if (link.step < start_steps)
        lapd_next_frame(link, w);
    else
        put_frame(link, w, Script_step{NETWORK, FRAME_RR, Q931_NONE});
}
