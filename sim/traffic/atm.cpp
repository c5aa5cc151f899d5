// SPDX-License-Identifier: BSD-2-Clause
// ATM monitors: AAL5 SDUs and AAL0 cell payloads of a signalling VC, and AAL2 CPS
// packets of a voice trunk.

#include <cstring>

#include "traffic/traffic_internal.h"

namespace {

// A UNI cell header without its HEC: VPI, VCI, payload type, CLP.
uint32_t cell_header(const Atm_link &link, bool last_cell)
{
    return (link.vpi & 0xFF) << 20 | (link.vci & 0xFFFF) << 4 | (last_cell ? 0x2 : 0x0);
}

// Builds the CPCS-PDU of an SDU: the SDU, zero padding, then UU, CPI, length and the
// CRC-32 in the last 8 bytes of the last cell. Returns its size (a multiple of 48),
// or 0 if it would not fit.
size_t build_cpcs_pdu(const uint8_t *sdu, size_t sdu_size, uint8_t *pdu, size_t room)
{
    size_t size = (sdu_size + 8 + ATM_CELL_PAYLOAD - 1) / ATM_CELL_PAYLOAD * ATM_CELL_PAYLOAD;
    if (size > room || sdu_size > 0xFFFF)
        return 0;
    memcpy(pdu, sdu, sdu_size);
    memset(pdu + sdu_size, 0, size - sdu_size);
    pdu[size - 6] = static_cast<uint8_t>(sdu_size >> 8);
    pdu[size - 5] = static_cast<uint8_t>(sdu_size);
    uint32_t crc = crc32_aal5(pdu, size - 4);
    for (int i = 0; i < 4; i++)
        pdu[size - 4 + i] = static_cast<uint8_t>(crc >> (24 - 8 * i));
    return size;
}

// Cuts the next PDU of the signalling stream into link.cells.
void refill_cells(Atm_link &link)
{
    uint8_t sdu[ATM_PDU_MAX];
    Unit_writer w{sdu, sizeof sdu - 8};
    sscop_next_pdu(link, w);
    link.cells_size = build_cpcs_pdu(sdu, w.size, link.cells, sizeof link.cells);
    link.cells_at = 0;
}

// The CIDs of the trunk's voice channels (8 to 255 are for users; the top ones show
// that CIDs above 127 come through unchanged).
constexpr uint8_t aal2_cids[8] = {8, 9, 17, 42, 100, 128, 200, 255};

}  // namespace

unsigned aal2_cid(unsigned index)
{
    return aal2_cids[index % 8];
}

void atm_link_init(Atm_link &link, const Traffic_settings &settings)
{
    link.vpi = static_cast<unsigned>(settings.vpi) & 0xFF;
    link.vci = static_cast<unsigned>(settings.vci) & 0xFFFF;
    random_seed(link.random, settings.seed ^ 0x41544D35u);
    link.cells_size = link.cells_at = 0;
    link.aal2_channel = 0;
    memset(link.aal2_sequence, 0, sizeof link.aal2_sequence);
    sscop_start(link);
}

void aal5_next_body(Atm_link &link, Unit_writer &w)
{
    uint8_t sdu[ATM_PDU_MAX];
    Unit_writer sdu_writer{sdu, sizeof sdu - 8};
    sscop_next_pdu(link, sdu_writer);
    uint8_t pdu[ATM_PDU_MAX];
    size_t pdu_size = build_cpcs_pdu(sdu, sdu_writer.size, pdu, sizeof pdu);
    // The 12 header bytes: the last cell's header word and the CPCS-PDU trailer.
    put32be(w, cell_header(link, true));
    if (pdu_size >= 8)
        put_bytes(w, pdu + pdu_size - 8, 8);
    else
        for (int i = 0; i < 8; i++)
            put8(w, 0);
    put_bytes(w, sdu, sdu_writer.size);
}

void aal0_next_body(Atm_link &link, Unit_writer &w)
{
    if (link.cells_at >= link.cells_size)
        refill_cells(link);
    if (link.cells_size == 0) {
        // Nothing to segment: an idle cell's payload.
        for (size_t i = 0; i < ATM_CELL_PAYLOAD; i++)
            put8(w, 0x6A);
        return;
    }
    put_bytes(w, link.cells + link.cells_at, ATM_CELL_PAYLOAD);
    link.cells_at += ATM_CELL_PAYLOAD;
}

// One CPS packet of 40 octets (5 ms of A-law speech) from the next channel in turn:
// header CID, LI (length - 1), UUI (a sequence number mod 16) and HEC.
void aal2_next_body(Atm_link &link, Unit_writer &w)
{
    constexpr unsigned payload = 40;
    unsigned index = link.aal2_channel;
    link.aal2_channel = (link.aal2_channel + 1) % 8;
    unsigned cid = aal2_cid(index);
    unsigned uui = link.aal2_sequence[index];
    link.aal2_sequence[index] = (uui + 1) % 16;
    unsigned li = payload - 1;
    uint32_t word = cell_header(link, false);
    put32le(w, word);
    put8(w, cid);
    uint32_t bits19 = static_cast<uint32_t>(cid) << 11 | li << 5 | uui;
    put16be(w, li << 10 | uui << 5 | crc5_aal2(bits19));
    // Speech near A-law silence (0xD5), varying in the low bits.
    for (unsigned i = 0; i < payload; i++)
        put8(w, 0xD5 ^ (random_next(link.random) & 0x0F));
}
