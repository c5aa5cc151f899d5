// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The LAPD data link (Q.921) of one end of a D channel: a state machine without I/O.
// Its user calls the request functions, hands it every frame heard on the line and
// ticks it with the clock; each call appends what to put on the line (frames without
// their FCS), what to tell the user (primitives) and the changes of its state (for a
// trace) to a Q921_output.
//
// Modulo-128 numbering, SAPI and TEI fixed per link (primary rate: no TEI management),
// acknowledgement by RR right away, recovery from a lost frame by an RR poll and then
// retransmission from N(R). The user's side is never busy. A SABME that crosses this
// end's own is taken at once, whoever sent first, so that two ends coming up together
// (one of them perhaps before the other could hear it) meet without an error.

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

#include "protocol/q921_frame.h"

// The states of the recommendation's SDL diagrams. TEI management does not run here (the
// TEI is fixed): a link starts with its TEI assigned, and returns there when released.
enum class Q921_state {
    tei_assigned,
    awaiting_establishment,
    awaiting_release,
    multiple_frame_established,
    timer_recovery
};

// The state's name as the recommendation writes it: "TEI assigned", "timer recovery".
const char *q921_state_name(Q921_state state);

enum class Q921_primitive {
    establish_confirm,
    establish_indication,
    release_confirm,
    release_indication,
    data_indication,
    mdl_error,  // an error for management, with its letter (A to O)
};

struct Q921_event {
    Q921_primitive primitive;
    std::vector<uint8_t> data;  // data_indication: the I field
    char error = 0;             // mdl_error: the letter
};

// A change of state and what brought it about: the frame received ("SABME P=1", "RR
// response F=1"), the user's request ("DL-ESTABLISH-REQ", "DL-RELEASE-REQ") or a timer
// ("T200 expired", "T203 expired", "T200 expired, N200 exceeded"), followed by the MDL
// error it reported, if any ("DM F=0, MDL error E").
struct Q921_transition {
    Q921_state from, to;
    std::string cause;
};

struct Q921_output {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<Q921_event> events;
    std::vector<Q921_transition> transitions;  // in the order they happened
};

struct Q921_settings {
    bool network = false;  // the network side sends commands with C/R = 1
    int sapi = 0;
    int tei = 0;
    uint64_t t200_ms = 1000;   // retransmission timer
    uint64_t t203_ms = 10000;  // idle timer: poll the peer after this long without frames
    unsigned n200 = 3;         // retransmissions before giving up
    unsigned k = 7;            // I frames outstanding at most
    size_t n201 = 260;         // the longest I field
    size_t queue_limit = 256;  // I frames waiting to be sent at most; more are dropped
};

struct Q921_link {
    Q921_settings settings;
    Q921_state state = Q921_state::tei_assigned;
    unsigned vs = 0, va = 0, vr = 0;  // send, acknowledge and receive state variables
    unsigned rc = 0;                  // retransmission count
    bool layer3_initiated = false;    // the establishment was asked for by the user
    bool peer_busy = false;
    bool reject_sent = false;           // a REJ is outstanding (reject exception)
    bool own_sabme_unanswered = false;  // the peer's SABME crossed ours (see on_sabme)
    uint64_t t200 = 0, t203 = 0;        // deadlines (ms); 0: not running
    std::deque<std::vector<uint8_t>> unacknowledged;  // sent I fields from V(A) on
    std::deque<std::vector<uint8_t>> waiting;         // I fields not yet sent
};

void q921_init(Q921_link &link, const Q921_settings &settings);

void q921_establish_request(Q921_link &link, uint64_t now, Q921_output &out);
void q921_release_request(Q921_link &link, uint64_t now, Q921_output &out);
// Data of more than N201 bytes, or beyond the queue limit, is dropped.
void q921_data_request(Q921_link &link, uint64_t now, std::span<const uint8_t> data,
                       Q921_output &out);

// A frame heard on the line, from its address field to the end of its information
// field (the FCS already checked and removed). Frames for another SAPI or TEI are
// ignored; so must be the frames this end sent itself, which the caller keeps away.
void q921_frame_received(Q921_link &link, uint64_t now, std::span<const uint8_t> frame,
                         Q921_output &out);

// Runs the timers that have expired by `now`.
void q921_tick(Q921_link &link, uint64_t now, Q921_output &out);

// When q921_tick next has something to do: the deadline of the earliest running timer
// (T200, or T203 in the multiple frame established state), 0 when none runs. Its user
// waits for its input until then, and need not tick it before.
uint64_t q921_next_deadline(const Q921_link &link);
