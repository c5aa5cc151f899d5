// SPDX-License-Identifier: BSD-2-Clause
// An ATM signalling VC: SSCOP between a terminal and the network carrying Q.2931
// call control (SETUP, CALL PROCEEDING, CONNECT, CONNECT ACK, RELEASE, RELEASE
// COMPLETE), with a POLL and its STAT in each call. Both directions in one stream.

#include <cstring>

#include "traffic/traffic_internal.h"

namespace {

enum Sscop_pdu : unsigned {
    SSCOP_BGN = 0x1,
    SSCOP_BGAK = 0x2,
    SSCOP_SD = 0x8,
    SSCOP_POLL = 0xA,
    SSCOP_STAT = 0xB
};

enum Q2931_message : unsigned {
    Q2931_NONE = 0x00,
    Q2931_CALL_PROCEEDING = 0x02,
    Q2931_SETUP = 0x05,
    Q2931_CONNECT = 0x07,
    Q2931_CONNECT_ACK = 0x0F,
    Q2931_RELEASE = 0x4D,
    Q2931_RELEASE_COMPLETE = 0x5A,
};

struct Script_step {
    bool from_network;
    Sscop_pdu pdu;
    Q2931_message message;
};

constexpr Script_step link_start[] = {
    {false, SSCOP_BGN, Q2931_NONE},
    {true, SSCOP_BGAK, Q2931_NONE},
};
// clang-format off
constexpr Script_step call_script[] = {
    {false, SSCOP_SD, Q2931_SETUP},
    {true, SSCOP_SD, Q2931_CALL_PROCEEDING},
    {true, SSCOP_SD, Q2931_CONNECT},
    {false, SSCOP_SD, Q2931_CONNECT_ACK},
    {false, SSCOP_POLL, Q2931_NONE},
    {true, SSCOP_STAT, Q2931_NONE},
    {false, SSCOP_SD, Q2931_RELEASE},
    {true, SSCOP_SD, Q2931_RELEASE_COMPLETE},
};
// clang-format on
constexpr unsigned start_steps = sizeof link_start / sizeof link_start[0];
constexpr unsigned call_steps = sizeof call_script / sizeof call_script[0];

constexpr uint32_t WINDOW = 64;

// An information element: identifier, instruction octet (ITU coding), 2-byte length.
void put_ie(Unit_writer &w, unsigned id, const uint8_t *contents, size_t length)
{
    put8(w, id);
    put8(w, 0x80);
    put16be(w, static_cast<unsigned>(length));
    put_bytes(w, contents, length);
}

// SETUP carries bearer capability, called number and QoS. The AAL parameters and the
// traffic descriptor are left out: Wireshark 4.0 reads one byte past the end of both,
// which would flag every SETUP as faulty.
void put_setup_elements(Atm_link &link, Unit_writer &w)
{
    const uint8_t bearer[] = {0x10, 0x80, 0x80};  // BCOB-X, point-to-point
    put_ie(w, 0x5E, bearer, sizeof bearer);
    uint8_t called[1 + PHONE_DIGITS_MAX] = {0x81};  // E.164 number
    size_t digits = strlen(link.called);
    memcpy(called + 1, link.called, digits);
    put_ie(w, 0x70, called, 1 + digits);
    const uint8_t qos[] = {0x00, 0x00};  // unspecified QoS class both ways
    put_ie(w, 0x5C, qos, sizeof qos);
}

void put_elements(Atm_link &link, Unit_writer &w, Q2931_message message)
{
    if (message == Q2931_SETUP) {
        put_setup_elements(link, w);
    } else if (message == Q2931_CALL_PROCEEDING) {
        // Connection identifier: VP-associated signalling, VPCI and VCI of the call.
        const uint8_t connection[] = {0x88, 0x00, static_cast<uint8_t>(link.vpi), 0x00,
                                      static_cast<uint8_t>(32 + link.call_reference % 200)};
        put_ie(w, 0x5A, connection, sizeof connection);
    } else if (message == Q2931_RELEASE) {
        const uint8_t cause[] = {0x80, 0x90};  // user: normal call clearing
        put_ie(w, 0x08, cause, sizeof cause);
    }
}

// Q.2931 header: protocol discriminator, a 3-byte call reference whose flag marks
// the network's messages, message type, compatibility octet, then the message length.
void put_q2931(Atm_link &link, Unit_writer &w, Q2931_message message, bool from_network)
{
    put8(w, 0x09);
    put8(w, 0x03);
    put24be(w, link.call_reference | (from_network ? 0x800000u : 0));
    put8(w, message);
    put8(w, 0x80);
    size_t length_at = w.size;
    put16be(w, 0);
    put_elements(link, w, message);
    patch16be(w, length_at, static_cast<unsigned>(w.size - length_at - 2));
}

// Last word of every PDU: pad length, PDU type, a 24-bit sequence number.
void put_trailer(Unit_writer &w, unsigned pad, Sscop_pdu pdu, uint32_t number)
{
    put8(w, pad << 6 | pdu);
    put24be(w, number & 0xFFFFFF);
}

void put_pdu(Atm_link &link, Unit_writer &w, const Script_step &step)
{
    uint32_t &sent = step.from_network ? link.network_sent : link.user_sent;
    uint32_t peer_sent = step.from_network ? link.user_sent : link.network_sent;
    switch (step.pdu) {
    case SSCOP_BGN:
        put32be(w, 0);  // N(SQ) 0
        put_trailer(w, 0, SSCOP_BGN, WINDOW);
        break;
    case SSCOP_BGAK:
        put32be(w, 0);
        put_trailer(w, 0, SSCOP_BGAK, WINDOW);
        break;
    case SSCOP_SD: {
        size_t start = w.size;
        put_q2931(link, w, step.message, step.from_network);
        unsigned pad = static_cast<unsigned>((4 - (w.size - start) % 4) % 4);
        for (unsigned i = 0; i < pad; i++)
            put8(w, 0);
        put_trailer(w, pad, SSCOP_SD, sent);
        sent = (sent + 1) & 0xFFFFFF;
        break;
    }
    case SSCOP_POLL:
        put32be(w, ++link.poll_sequence & 0xFFFFFF);  // N(PS)
        put_trailer(w, 0, SSCOP_POLL, sent);
        break;
    case SSCOP_STAT:
        put32be(w, link.poll_sequence & 0xFFFFFF);    // N(PS) of the poll answered
        put32be(w, (peer_sent + WINDOW) & 0xFFFFFF);  // N(MR)
        put_trailer(w, 0, SSCOP_STAT, peer_sent);     // N(R): everything received
        break;
    }
}

void new_call(Atm_link &link)
{
    link.call_reference = (link.call_reference + 1) & 0x7FFFFF;
    random_digits(link.random, link.called, random_between(link.random, 8, 12));
}

}  // namespace

void sscop_next_pdu(Atm_link &link, Unit_writer &w)
{
    if (link.step < start_steps) {
        put_pdu(link, w, link_start[link.step++]);
        return;
    }
    unsigned at = (link.step - start_steps) % call_steps;
    put_pdu(link, w, call_script[at]);
    link.step = start_steps + (at + 1) % call_steps;
    if (at + 1 == call_steps)
        new_call(link);
}

void sscop_start(Atm_link &link)
{
    link.user_sent = link.network_sent = 0;
    link.poll_sequence = 0;
    link.step = 0;
    link.call_reference = random_between(link.random, 1, 0x7FFFF0);
    new_call(link);
}
