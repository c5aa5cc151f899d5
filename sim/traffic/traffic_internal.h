// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Pieces shared by the traffic generators: a bounded byte writer, a small seeded
// random source and each protocol's generator state.

#include <cstddef>
#include <cstdint>

#include "protocol/crc.h"
#include "traffic/traffic.h"

// ---- bounded writing -----------------------------------------------------

// Appends bytes to a fixed buffer; once a byte does not fit, `full` is set and
// nothing more is written, so a generator never writes past its buffer.
struct Unit_writer {
    uint8_t *data;
    size_t room;
    size_t size = 0;
    bool full = false;
};

inline void put8(Unit_writer &w, unsigned value)
{
    if (w.size >= w.room) {
        w.full = true;
        return;
    }
    w.data[w.size++] = static_cast<uint8_t>(value);
}
// clang-format off
inline void put16be(Unit_writer &w, unsigned value) { put8(w, value >> 8); put8(w, value); }
inline void put16le(Unit_writer &w, unsigned value) { put8(w, value); put8(w, value >> 8); }
inline void put24be(Unit_writer &w, uint32_t value) { put8(w, value >> 16); put16be(w, value); }
inline void put32be(Unit_writer &w, uint32_t value) { put16be(w, value >> 16); put16be(w, value); }
inline void put32le(Unit_writer &w, uint32_t value) { put16le(w, value); put16le(w, value >> 16); }
void put_bytes(Unit_writer &w, const uint8_t *bytes, size_t count);
// clang-format on
// Writes the text's characters (IA5 digits of a number).
void put_text(Unit_writer &w, const char *text);
// Overwrites one already written byte (a length filled in afterwards).
void patch8(Unit_writer &w, size_t at, unsigned value);
void patch16be(Unit_writer &w, size_t at, unsigned value);
// Appends the CRC-16/X.25 of everything written so far, low byte first.
void put_fcs(Unit_writer &w);

// ---- deterministic variety -----------------------------------------------

struct Traffic_random {
    uint32_t state;
};
void random_seed(Traffic_random &random, uint32_t seed);
uint32_t random_next(Traffic_random &random);
// A value in [low, high].
unsigned random_between(Traffic_random &random, unsigned low, unsigned high);
// Fills text with a number of `count` random digits (text holds count + 1 bytes).
void random_digits(Traffic_random &random, char *text, unsigned count);

// ---- ISUP call flows over MTP-3 ------------------------------------------

constexpr unsigned PHONE_DIGITS_MAX = 15;

// One signalling relation seen from our exchange: calls we originate and calls the
// far exchange originates, both ending normally.
struct Isup_calls {
    unsigned opc, dpc;  // our and the far exchange's point codes (14 bits)
    unsigned step;      // position in the two-call script
    unsigned our_cic, their_cic;
    char called[PHONE_DIGITS_MAX + 1], calling[PHONE_DIGITS_MAX + 1];
    Traffic_random random;
};
void isup_calls_init(Isup_calls &calls, uint32_t seed);
// Writes our exchange's next MSU content (SIO, routing label, ISUP message) and sets
// *far_msus to the number of MSUs the far exchange sent since our previous one.
void isup_next_msu(Isup_calls &calls, Unit_writer &w, unsigned *far_msus);

// ---- MTP-2 ---------------------------------------------------------------

// One direction of a signalling link: alignment, then FISUs with MSUs among them.
struct Mtp2_link {
    bool esnf, drop_fisu;
    unsigned fsn, bsn;  // our last sent MSU, the far end's last received one
    bool fib, bib;
    unsigned alignment_step;  // LSSUs still to send while the link aligns
    unsigned fisus_to_msu;    // FISUs before the next MSU
    Isup_calls calls;
    Traffic_random random;
};
void mtp2_link_init(Mtp2_link &link, const Traffic_settings &settings);
// Writes the next signal unit's body: header, content, FCS.
void mtp2_next_body(Mtp2_link &link, Unit_writer &w);
// Writes a FISU body carrying the current sequence numbers.
void mtp2_fisu_body(Mtp2_link &link, Unit_writer &w);
// A FISU once the link is aligned and FISUs are kept; else the next body.
void mtp2_smallest_body(Mtp2_link &link, Unit_writer &w);

// ---- LAPD with Q.931 -----------------------------------------------------

// A primary-rate D channel between a terminal (user side) and the network, both
// directions in one stream.
struct Lapd_link {
    unsigned user_sent, network_sent;  // I frames each side sent (V(S), mod 128)
    unsigned step;                     // position in the call script
    unsigned call_reference;           // 15 bits
    unsigned channel;                  // B channel of the current call
    char called[PHONE_DIGITS_MAX + 1], calling[PHONE_DIGITS_MAX + 1];
    Traffic_random random;
};
void lapd_link_init(Lapd_link &link, uint32_t seed);
// Writes the next frame from the address field on, with its FCS.
void lapd_next_frame(Lapd_link &link, Unit_writer &w);
// Writes an RR from the network side once the link is up (else the next frame),
// with its FCS.
void lapd_smallest_frame(Lapd_link &link, Unit_writer &w);

// ---- ATM -----------------------------------------------------------------

// Bytes of one cell payload.
constexpr size_t ATM_CELL_PAYLOAD = 48;
// Room for one segmented CPCS-PDU of the signalling stream.
constexpr size_t ATM_PDU_MAX = 512;

// A signalling VC (SSCOP carrying Q.2931) and, for AAL2, a trunk of voice channels.
struct Atm_link {
    unsigned vpi, vci;
    uint32_t user_sent;       // N(S) of the user side's next SD PDU
    uint32_t network_sent;    // N(S) of the network side's next SD PDU
    uint32_t poll_sequence;   // N(PS) of the last POLL
    unsigned step;            // position in the signalling script
    uint32_t call_reference;  // 23 bits
    char called[PHONE_DIGITS_MAX + 1];
    uint8_t cells[ATM_PDU_MAX];  // the CPCS-PDU being cut into cells (AAL0)
    size_t cells_size, cells_at;
    unsigned aal2_channel;      // index of the next AAL2 channel to speak
    unsigned aal2_sequence[8];  // per-channel UUI sequence numbers
    Traffic_random random;
};
void atm_link_init(Atm_link &link, const Traffic_settings &settings);
// AAL5 body: cell header word and CPCS trailer fields (12 bytes), then the SDU.
void aal5_next_body(Atm_link &link, Unit_writer &w);
// AAL2 body: VPI/VCI word, CPS packet header, then its payload.
void aal2_next_body(Atm_link &link, Unit_writer &w);
// AAL0 body: the next 48-byte cell payload of the segmented signalling stream.
void aal0_next_body(Atm_link &link, Unit_writer &w);
// The CID of AAL2 channel `index` (0 to 7).
unsigned aal2_cid(unsigned index);
// Starts the signalling VC's script (link.random must be seeded).
void sscop_start(Atm_link &link);
// The SSCOP PDU (with Q.2931 inside, or a POLL/STAT) that the signalling VC carries
// next; shared by AAL5 and AAL0.
void sscop_next_pdu(Atm_link &link, Unit_writer &w);

// ---- raw timeslot ----------------------------------------------------------

// Octets per raw unit: 20 ms of a 64 kbit/s timeslot.
constexpr size_t RAW_CHUNK = 160;
constexpr size_t RAW_SMALL_CHUNK = 8;

// A 64 kbit/s timeslot carrying an HDLC-framed MTP-2 link: flags between frames,
// zero bits inserted after five ones, least significant bit first.
struct Raw_line {
    Mtp2_link link;
    uint8_t bits[4096];  // pending line bits, one per byte (0 or 1)
    size_t bits_at, bits_size;
};
void raw_line_init(Raw_line &line, const Traffic_settings &settings);
// Writes `count` octets of the line.
void raw_next_octets(Raw_line &line, Unit_writer &w, size_t count);
