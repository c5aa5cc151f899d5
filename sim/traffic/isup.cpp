// SPDX-License-Identifier: BSD-2-Clause
// ISUP call flows carried in MTP-3 MSUs (ITU format). Our exchange originates one
// call and answers one from the far exchange in each round, so one direction of the
// link carries IAM, ACM, ANM, REL and RLC.

#include <cstring>

#include "traffic/traffic_internal.h"

namespace {

// Service information octet: national network, service indicator 5 (ISUP).
constexpr unsigned SIO_NATIONAL_ISUP = 0x85;

enum Isup_message : unsigned {
    ISUP_IAM = 0x01,
    ISUP_ACM = 0x06,
    ISUP_ANM = 0x09,
    ISUP_REL = 0x0C,
    ISUP_RLC = 0x10,
};

// One message of a round, by whom it is sent and on which call.
struct Script_step {
    bool ours;      // sent by our exchange (else by the far one, seen only as BSN)
    bool our_call;  // on the call we originated (else the far exchange's)
    Isup_message message;
};

// clang-format off
constexpr Script_step round_script[] = {
    {false, false, ISUP_IAM},
    {true, true, ISUP_IAM},
    {false, true, ISUP_ACM},
    {true, false, ISUP_ACM},
    {false, true, ISUP_ANM},
    {true, false, ISUP_ANM},
    {true, true, ISUP_REL},
    {false, true, ISUP_RLC},
    {false, false, ISUP_REL},
    {true, false, ISUP_RLC},
};
// clang-format on
constexpr unsigned round_steps = sizeof round_script / sizeof round_script[0];

// Circuits are E1 timeslots 1 to 31 less 16; the exchange with the higher point code
// seizes even circuits and the other odd ones, so that dual seizure cannot happen.
unsigned next_circuit(unsigned cic)
{
    cic += 2;
    if (cic == 16)
        cic += 2;
    return cic > 31 ? (cic % 2 ? 1 : 2) : cic;
}

void new_round(Isup_calls &calls)
{
    calls.our_cic = next_circuit(calls.our_cic);
    calls.their_cic = next_circuit(calls.their_cic);
    random_digits(calls.random, calls.called, random_between(calls.random, 7, 10));
    random_digits(calls.random, calls.calling, random_between(calls.random, 7, 10));
}

// A number in BCD, low digit first: odd/even and nature of address, the plan octet,
// then the digits.
void put_number(Unit_writer &w, const char *digits, unsigned plan_octet)
{
    size_t count = strlen(digits);
    put8(w, (count % 2 ? 0x80 : 0x00) | 0x03);  // national (significant) number
    put8(w, plan_octet);
    for (size_t i = 0; i < count; i += 2) {
        unsigned low = digits[i] - '0';
        unsigned high = i + 1 < count ? digits[i + 1] - '0' : 0;
        put8(w, high << 4 | low);
    }
}

void put_iam(Isup_calls &calls, Unit_writer &w)
{
    put8(w, 0x00);       // nature of connection: no satellite, no continuity check
    put16be(w, 0x6001);  // forward call indicators: ISDN user part used, ISDN access
    put8(w, 0x0A);       // calling party's category: ordinary subscriber
    put8(w, 0x00);       // transmission medium requirement: speech
    size_t pointers = w.size;
    put8(w, 0x02);  // pointer to the called party number
    put8(w, 0x00);  // pointer to the optional part, filled in below
    size_t length_at = w.size;
    put8(w, 0x00);
    put_number(w, calls.called, 0x10);  // ISDN numbering plan
    patch8(w, length_at, static_cast<unsigned>(w.size - length_at - 1));
    patch8(w, pointers + 1, static_cast<unsigned>(w.size - (pointers + 1)));
    put8(w, 0x0A);  // optional: calling party number
    length_at = w.size;
    put8(w, 0x00);
    put_number(w, calls.calling, 0x13);  // ISDN plan, network provided
    patch8(w, length_at, static_cast<unsigned>(w.size - length_at - 1));
    put8(w, 0x00);  // end of optional parameters
}

void put_message_body(Isup_calls &calls, Isup_message message, Unit_writer &w)
{
    switch (message) {
    case ISUP_IAM: put_iam(calls, w); break;
    case ISUP_ACM:
        put16be(w, 0x1614);  // backward call indicators: charge, subscriber free, ISDN
        put8(w, 0x00);       // no optional part
        break;
    case ISUP_REL:
        put8(w, 0x02);  // pointer to the cause indicators
        put8(w, 0x00);  // no optional part
        put8(w, 0x02);
        put8(w, 0x82);  // ITU coding, public network serving the local user
        put8(w, 0x90);  // cause 16: normal call clearing
        break;
    case ISUP_ANM:
    case ISUP_RLC:
        put8(w, 0x00);  // no optional part
        break;
    }
}

}  // namespace

void isup_calls_init(Isup_calls &calls, uint32_t seed)
{
    random_seed(calls.random, seed);
    calls.opc = random_between(calls.random, 1000, 8000);
    calls.dpc = random_between(calls.random, 8001, 16000);
    calls.step = 0;
    // Our point code is the lower one: we seize odd circuits.
    calls.our_cic = 2 * random_between(calls.random, 0, 14) + 1;
    calls.their_cic = calls.our_cic + 1 == 16 ? 18 : calls.our_cic + 1;
    new_round(calls);
}

void isup_next_msu(Isup_calls &calls, Unit_writer &w, unsigned *far_msus)
{
    *far_msus = 0;
    const Script_step *step = &round_script[calls.step];
    while (!step->ours) {
        ++*far_msus;
        calls.step = (calls.step + 1) % round_steps;
        step = &round_script[calls.step];
    }
    unsigned cic = step->our_call ? calls.our_cic : calls.their_cic;
    put8(w, SIO_NATIONAL_ISUP);
    // Routing label: DPC (14 bits), OPC (14 bits), SLS (4 bits), sent low octet first;
    // ISUP takes the SLS from the circuit's low bits.
    put32le(w, calls.dpc | calls.opc << 14 | (cic & 0x0F) << 28);
    put16le(w, cic);
    put8(w, step->message);
    put_message_body(calls, step->message, w);
    calls.step = (calls.step + 1) % round_steps;
    if (calls.step == 0)
        new_round(calls);
}
