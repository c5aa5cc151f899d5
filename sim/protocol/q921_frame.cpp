// SPDX-License-Identifier: BSD-2-Clause
// LAPD frames (see q921_frame.h).

#include "protocol/q921_frame.h"

namespace {

// Translates LAPD headers between octets and fields in both directions. The header writers start
// from address(), append one or two control octets with put() and return a small buffer by value;
// the whole-frame functions copy that buffer into a vector. q921_parse goes the other way and
// looks U frames up in the same table as the writer, so one entry serves both. No state is kept
// between calls.
struct U_code {
    Q921_kind kind;
    uint8_t code;  // the control octet with the P/F bit clear
};

constexpr U_code u_codes[] = {
    {Q921_kind::sabme, 0x6F}, {Q921_kind::dm, 0x0F}, {Q921_kind::ui, 0x03},
    {Q921_kind::disc, 0x43},  {Q921_kind::ua, 0x63}, {Q921_kind::frmr, 0x87},
    {Q921_kind::xid, 0xAF},
};

constexpr uint8_t pf_bit_u = 0x10;

// A header with its address field and room for the control field.
Q921_header address(int sapi, int tei, bool cr)
{
    Q921_header h;
    // SAPI 0, TEI 0 and cr true give 02 01: the low bit is clear in the first octet and set in the
    // second, as q921_parse demands.
    h.bytes[0] = uint8_t((sapi & 0x3F) << 2 | (cr ? 0x02 : 0));
    h.bytes[1] = uint8_t((tei & 0x7F) << 1 | 0x01);
    h.size = 2;
    return h;
}

void put(Q921_header &h, unsigned octet)
{
    h.bytes[h.size++] = uint8_t(octet);
}

std::vector<uint8_t> whole(const Q921_header &h)
{
    auto octets = h.octets();
    return {octets.begin(), octets.end()};
}

Q921_kind s_kind(uint8_t control)
{
    switch (control & 0x0F) {
    case 0x01: return Q921_kind::rr;
    case 0x05: return Q921_kind::rnr;
    case 0x09: return Q921_kind::rej;
    default: return Q921_kind::unknown;
    }
}

// Kinds other than rnr and rej are written as RR.
uint8_t s_code(Q921_kind kind)
{
    return kind == Q921_kind::rnr ? 0x05 : kind == Q921_kind::rej ? 0x09 : 0x01;
}

}  // namespace

bool q921_parse(std::span<const uint8_t> bytes, Q921_frame &f)
{
    if (bytes.size() < 3 || (bytes[0] & 0x01) != 0 || (bytes[1] & 0x01) != 1)
        return false;
    // Drops what an earlier parse left in f, so kind stays unknown unless a code below matches.
    f = Q921_frame{};
    f.sapi = bytes[0] >> 2;
    f.cr = (bytes[0] & 0x02) != 0;
    f.tei = bytes[1] >> 1;
    uint8_t c = bytes[2];
    if ((c & 0x03) == 0x03) {  // U frame: one control octet
        f.control_size = 1;
        f.pf = (c & pf_bit_u) != 0;
        // A SABME with P set arrives as 0x7F and matches 0x6F once the P/F bit is masked. A code
        // not in the table still parses, with kind unknown.
        for (const auto &u : u_codes)
            if ((c & ~pf_bit_u) == u.code)
                f.kind = u.kind;
    } else {
        // The address fields are already filled in here, so f is partly written when this returns
        // false.
        if (bytes.size() < 4)
            return false;
        f.control_size = 2;
        f.pf = (bytes[3] & 0x01) != 0;
        f.nr = bytes[3] >> 1;
        if ((c & 0x01) == 0) {
            f.kind = Q921_kind::i;
            f.ns = c >> 1;
        } else {
            f.kind = s_kind(c);
        }
    }
    // A view into the caller's buffer, not a copy: bytes must outlive any use of f.info.
    f.info = bytes.subspan(2 + f.control_size);
    return true;
}

Q921_header q921_u_header(int sapi, int tei, bool cr, Q921_kind kind, bool pf)
{
    Q921_header h = address(sapi, tei, cr);
    // A kind without a table entry adds no control octet, and size stays 2.
    for (const auto &u : u_codes)
        if (u.kind == kind)
            put(h, u.code | (pf ? pf_bit_u : 0));
    return h;
}

Q921_header q921_s_header(int sapi, int tei, bool cr, Q921_kind kind, unsigned nr, bool pf)
{
    Q921_header h = address(sapi, tei, cr);
    put(h, s_code(kind));
    put(h, (nr & 0x7F) << 1 | (pf ? 1 : 0));
    return h;
}

Q921_header q921_i_header(int sapi, int tei, bool cr, unsigned ns, unsigned nr, bool p)
{
    Q921_header h = address(sapi, tei, cr);
    put(h, (ns & 0x7F) << 1);
    put(h, (nr & 0x7F) << 1 | (p ? 1 : 0));
    return h;
}

std::vector<uint8_t> q921_u_frame(int sapi, int tei, bool cr, Q921_kind kind, bool pf)
{
    return whole(q921_u_header(sapi, tei, cr, kind, pf));
}

std::vector<uint8_t> q921_s_frame(int sapi, int tei, bool cr, Q921_kind kind, unsigned nr, bool pf)
{
    return whole(q921_s_header(sapi, tei, cr, kind, nr, pf));
}

std::vector<uint8_t> q921_i_frame(int sapi, int tei, bool cr, unsigned ns, unsigned nr, bool p,
                                  std::span<const uint8_t> info)
{
    std::vector<uint8_t> frame = whole(q921_i_header(sapi, tei, cr, ns, nr, p));
    frame.insert(frame.end(), info.begin(), info.end());
    return frame;
}
