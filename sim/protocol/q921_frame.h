// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// LAPD frames (Q.921): the two-octet address field (SAPI, C/R, TEI) and the control
// field of I, S and U frames, modulo 128, read and written. The data link (q921.h)
// and the generated D-channel traffic both build their frames here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

enum class Q921_kind { i, rr, rnr, rej, sabme, dm, ui, disc, ua, frmr, xid, unknown };

struct Q921_frame {
    int sapi = 0, tei = 0;
    bool cr = false;  // the C/R bit as sent
    Q921_kind kind = Q921_kind::unknown;
    bool pf = false;  // poll or final bit
    unsigned ns = 0, nr = 0;
    size_t control_size = 0;        // 1 (U frames) or 2
    std::span<const uint8_t> info;  // what follows the control field
};

// Reads the address and control fields; false when the frame is shorter than them or
// its address extension bits are wrong.
bool q921_parse(std::span<const uint8_t> bytes, Q921_frame &frame);

// The address and control fields of a frame (2 + 1 or 2 octets), for writers that
// put them into a buffer of their own.
struct Q921_header {
    std::array<uint8_t, 4> bytes{};
    size_t size = 0;
    std::span<const uint8_t> octets() const { return std::span(bytes).first(size); }
};

Q921_header q921_u_header(int sapi, int tei, bool cr, Q921_kind kind, bool pf);
Q921_header q921_s_header(int sapi, int tei, bool cr, Q921_kind kind, unsigned nr, bool pf);
Q921_header q921_i_header(int sapi, int tei, bool cr, unsigned ns, unsigned nr, bool p);

// Whole frames without their FCS.
std::vector<uint8_t> q921_u_frame(int sapi, int tei, bool cr, Q921_kind kind, bool pf);
std::vector<uint8_t> q921_s_frame(int sapi, int tei, bool cr, Q921_kind kind, unsigned nr, bool pf);
std::vector<uint8_t> q921_i_frame(int sapi, int tei, bool cr, unsigned ns, unsigned nr, bool p,
                                  std::span<const uint8_t> info);
