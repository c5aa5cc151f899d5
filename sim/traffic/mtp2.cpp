// SPDX-License-Identifier: BSD-2-Clause
// One direction of an MTP-2 signalling link as a monitor sees it: the alignment's
// LSSUs, then FISUs with MSUs among them. Sequence numbers are consistent: the FSN
// steps by one with every MSU and repeats in FISUs and LSSUs; the BSN acknowledges
// the MSUs the far end sent meanwhile; no retransmission, so the indicator bits stay.

#include "traffic/traffic_internal.h"

namespace {

enum Lssu_status : unsigned { LSSU_SIO = 0, LSSU_SIN = 1, LSSU_SIE = 2, LSSU_SIOS = 3 };

// The LSSUs of a normal alignment: out of service, then out of alignment, then
// normal proving.
constexpr Lssu_status alignment[] = {
    LSSU_SIOS, LSSU_SIOS, LSSU_SIO, LSSU_SIO, LSSU_SIN, LSSU_SIN, LSSU_SIN, LSSU_SIN,
};
constexpr unsigned alignment_units = sizeof alignment / sizeof alignment[0];

unsigned sequence_modulus(const Mtp2_link &link)
{
    return link.esnf ? 4096 : 128;
}

// Basic format: BSN/BIB, FSN/FIB, LI in 6 bits. Extended format: 12-bit sequence
// numbers and a 9-bit LI in 16-bit fields, low octet first.
void put_header(const Mtp2_link &link, Unit_writer &w, unsigned content_length)
{
    if (link.esnf) {
        put16le(w, link.bsn | (link.bib ? 0x8000 : 0));
        put16le(w, link.fsn | (link.fib ? 0x8000 : 0));
        put16le(w, content_length > 273 ? 273 : content_length);
    } else {
        put8(w, link.bsn | (link.bib ? 0x80 : 0));
        put8(w, link.fsn | (link.fib ? 0x80 : 0));
        put8(w, content_length > 62 ? 63 : content_length);
    }
}

size_t header_length(const Mtp2_link &link)
{
    return link.esnf ? 6 : 3;
}

void put_lssu(Mtp2_link &link, Unit_writer &w, Lssu_status status)
{
    put_header(link, w, 1);
    put8(w, status);
    put_fcs(w);
}

// The MSU's content is written first, after room for the header, because the
// header's LI and BSN depend on it.
void put_msu(Mtp2_link &link, Unit_writer &w)
{
    size_t header_at = w.size;
    for (size_t i = 0; i < header_length(link); i++)
        put8(w, 0);
    unsigned far_msus = 0;
    isup_next_msu(link.calls, w, &far_msus);
    unsigned modulus = sequence_modulus(link);
    link.bsn = (link.bsn + far_msus) % modulus;
    link.fsn = (link.fsn + 1) % modulus;
    Unit_writer header{w.data + header_at, header_length(link)};
    put_header(link, header, static_cast<unsigned>(w.size - header_at - header_length(link)));
    put_fcs(w);
}

}  // namespace

void mtp2_link_init(Mtp2_link &link, const Traffic_settings &settings)
{
    link.esnf = settings.esnf;
    link.drop_fisu = settings.drop_fisu;
    // After alignment both ends start from the highest sequence number, indicators set.
    link.fsn = link.bsn = sequence_modulus(link) - 1;
    link.fib = link.bib = true;
    link.alignment_step = 0;
    random_seed(link.random, settings.seed ^ 0x4D545032u);
    link.fisus_to_msu = random_between(link.random, 2, 6);
    isup_calls_init(link.calls, settings.seed);
}

void mtp2_fisu_body(Mtp2_link &link, Unit_writer &w)
{
    put_header(link, w, 0);
    put_fcs(w);
}

void mtp2_next_body(Mtp2_link &link, Unit_writer &w)
{
    if (link.alignment_step < alignment_units) {
        put_lssu(link, w, alignment[link.alignment_step++]);
        return;
    }
    if (!link.drop_fisu && link.fisus_to_msu > 0) {
        link.fisus_to_msu--;
        mtp2_fisu_body(link, w);
        return;
    }
    put_msu(link, w);
    link.fisus_to_msu = random_between(link.random, 1, 8);
}

void mtp2_smallest_body(Mtp2_link &link, Unit_writer &w)
{
    if (link.alignment_step >= alignment_units && !link.drop_fisu)
        mtp2_fisu_body(link, w);
    else
        mtp2_next_body(link, w);
}
