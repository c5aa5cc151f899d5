// SPDX-License-Identifier: BSD-2-Clause
// MTP-2 traffic: unit layout in both sequence-number formats, consistent sequence
// numbers, FISU dropping, and the MTP-3/ISUP call flows inside the MSUs.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "protocol/crc.h"
#include "traffic/traffic.h"
#include "traffic_records.h"

namespace {

struct Mtp2_unit {
    unsigned bsn, fsn, li;
    bool bib, fib;
    unsigned spare;  // bits that must be zero
    size_t content;  // octets between the header and the FCS
    bool fcs_good;
    std::vector<uint8_t> sif;  // SIO and SIF (or the status field of an LSSU)
};

Mtp2_unit parse_mtp2(const Unit &unit, bool esnf)
{
    std::vector<uint8_t> body = body_of(unit);
    Mtp2_unit u{};
    size_t header = esnf ? 6 : 3;
    if (body.size() < header + 2)
        return u;
    if (esnf) {
        unsigned b = le16(&body[0]), f = le16(&body[2]), l = le16(&body[4]);
        u.bsn = b & 0x0FFF, u.bib = b & 0x8000, u.fsn = f & 0x0FFF, u.fib = f & 0x8000;
        u.li = l & 0x01FF;
        u.spare = (b & 0x7000) | (f & 0x7000) | (l & 0xFE00);
    } else {
        u.bsn = body[0] & 0x7F, u.bib = body[0] & 0x80, u.fsn = body[1] & 0x7F,
        u.fib = body[1] & 0x80;
        u.li = body[2] & 0x3F;
        u.spare = body[2] & 0xC0;
    }
    u.content = body.size() - header - 2;
    u.fcs_good = le16(&body[body.size() - 2]) == crc16_x25(body.data(), body.size() - 2);
    u.sif.assign(body.begin() + header, body.end() - 2);
    return u;
}

struct Format_case {
    const char *name;
    bool esnf, drop_fisu;
    unsigned modulus;
};
const Format_case formats[] = {
    {"basic", false, false, 128},
    {"basic without FISUs", false, true, 128},
    {"extended", true, false, 4096},
    {"extended without FISUs", true, true, 4096},
};

std::vector<Mtp2_unit> mtp2_units(const Format_case &c, size_t count, uint32_t seed = 1)
{
    Traffic_settings settings = settings_for(Traffic_protocol::mtp2);
    settings.esnf = c.esnf;
    settings.drop_fisu = c.drop_fisu;
    settings.seed = seed;
    std::vector<Mtp2_unit> units;
    for (const Unit &unit : generate_units(settings, count))
        units.push_back(parse_mtp2(unit, c.esnf));
    return units;
}

TEST(TrafficMtp2, LayoutLengthIndicatorAndFcs)
{
    for (const Format_case &c : formats) {
        size_t fisus = 0, lssus = 0, msus = 0;
        for (const Mtp2_unit &u : mtp2_units(c, 3000)) {
            ASSERT_TRUE(u.fcs_good) << c.name;
            ASSERT_EQ(u.spare, 0u) << c.name;
            // The LI counts the octets after it; the basic format caps it at 63.
            ASSERT_EQ(u.li, c.esnf || u.content < 63 ? u.content : 63u) << c.name;
            if (u.content == 0)
                fisus++;
            else if (u.content <= 2)
                lssus++;
            else
                msus++;
        }
        EXPECT_EQ(fisus == 0, c.drop_fisu) << c.name;
        EXPECT_GT(msus, 300u) << c.name;
        EXPECT_EQ(lssus, 8u) << c.name;  // the alignment only
        if (!c.drop_fisu) {
            EXPECT_GT(fisus, msus) << c.name;  // FISUs fill the gaps between MSUs
        }
    }
}

TEST(TrafficMtp2, AlignmentComesFirst)
{
    // Out of service, out of alignment, normal proving; then traffic.
    const unsigned expected[] = {3, 3, 0, 0, 1, 1, 1, 1};
    for (const Format_case &c : formats) {
        std::vector<Mtp2_unit> units = mtp2_units(c, 9);
        for (size_t i = 0; i < 8; i++) {
            ASSERT_EQ(units[i].content, 1u) << c.name << " " << i;
            EXPECT_EQ(units[i].sif[0], expected[i]) << c.name << " " << i;
            EXPECT_EQ(units[i].fsn, c.modulus - 1) << c.name;
            EXPECT_EQ(units[i].bsn, c.modulus - 1) << c.name;
        }
        EXPECT_NE(units[8].content, 1u) << c.name;
    }
}

TEST(TrafficMtp2, SequenceNumbersStayConsistent)
{
    for (const Format_case &c : formats) {
        std::vector<Mtp2_unit> units = mtp2_units(c, c.esnf ? 30000 : 3000, 5);
        unsigned fsn = units[0].fsn, bsn = units[0].bsn, wraps = 0;
        for (size_t i = 0; i < units.size(); i++) {
            const Mtp2_unit &u = units[i];
            // No retransmission: the indicator bits never toggle.
            ASSERT_TRUE(u.fib && u.bib) << c.name << " " << i;
            unsigned expected_fsn = u.content > 2 ? (fsn + 1) % c.modulus : fsn;
            ASSERT_EQ(u.fsn, expected_fsn) << c.name << " unit " << i;
            if (u.fsn < fsn)
                wraps++;
            // The BSN only moves forward, by the far end's few MSUs at a time.
            unsigned advance = (u.bsn + c.modulus - bsn) % c.modulus;
            ASSERT_LE(advance, 3u) << c.name << " unit " << i;
            if (u.content <= 2) {
                ASSERT_EQ(advance, 0u) << c.name << " unit " << i;
            }
            fsn = u.fsn;
            bsn = u.bsn;
        }
        EXPECT_GE(wraps, 2u) << c.name;  // the numbers wrap at the format's modulus
    }
}

// The MTP-3 and ISUP content of an MSU.
struct Isup_message {
    unsigned sio, dpc, opc, sls, cic, type;
    std::vector<uint8_t> parameters;
};

Isup_message parse_isup(const Mtp2_unit &u)
{
    const std::vector<uint8_t> &s = u.sif;
    Isup_message m{};
    if (s.size() < 8)
        return m;
    uint32_t label = le32(&s[1]);
    m.sio = s[0];
    m.dpc = label & 0x3FFF, m.opc = label >> 14 & 0x3FFF, m.sls = label >> 28;
    m.cic = le16(&s[5]) & 0x0FFF;
    m.type = s[7];
    m.parameters.assign(s.begin() + 8, s.end());
    return m;
}

// Follows a pointer of the message's parameter part to a length-prefixed parameter.
std::vector<uint8_t> pointed_parameter(const std::vector<uint8_t> &p, size_t pointer_at)
{
    size_t at = pointer_at + p.at(pointer_at);
    return std::vector<uint8_t>(p.begin() + at + 1, p.begin() + at + 1 + p.at(at));
}

TEST(TrafficMtp2, IsupCallFlowsPerCircuit)
{
    enum { IAM = 1, ACM = 6, ANM = 9, REL = 12, RLC = 16 };
    std::vector<Mtp2_unit> units = mtp2_units(formats[1], 600, 11);
    std::map<unsigned, std::vector<unsigned>> flows;  // messages per circuit
    std::set<std::pair<unsigned, unsigned>> point_codes;
    for (const Mtp2_unit &u : units) {
        if (u.content <= 2)
            continue;
        Isup_message m = parse_isup(u);
        EXPECT_EQ(m.sio, 0x85u);  // national network, ISUP
        EXPECT_EQ(m.sls, m.cic & 0x0F);
        EXPECT_TRUE(m.cic >= 1 && m.cic <= 31 && m.cic != 16) << m.cic;
        point_codes.insert({m.opc, m.dpc});
        flows[m.cic].push_back(m.type);
        if (m.type == IAM) {
            // Fixed part (5 octets), pointers to the called number and the optional part.
            std::vector<uint8_t> called = pointed_parameter(m.parameters, 5);
            EXPECT_GE(called.size(), 2u + 4);
            size_t optional = 6 + m.parameters.at(6);
            ASSERT_LT(optional, m.parameters.size());
            EXPECT_EQ(m.parameters[optional], 0x0A);  // calling party number
            EXPECT_EQ(m.parameters.back(), 0x00);     // end of optional part
        }
        if (m.type == REL) {
            std::vector<uint8_t> cause = pointed_parameter(m.parameters, 0);
            EXPECT_EQ(cause, (std::vector<uint8_t>{0x82, 0x90}));
        }
    }
    EXPECT_EQ(point_codes.size(), 1u);
    // Every circuit sees whole calls: ours IAM then REL, the far end's ACM, ANM, RLC.
    size_t ours = 0, theirs = 0;
    for (const auto &[cic, messages] : flows) {
        for (size_t i = 0; i + 1 < messages.size(); i++) {
            if (messages[i] == IAM) {
                EXPECT_EQ(messages[i + 1], unsigned(REL)) << "circuit " << cic;
                ours++;
            }
            if (messages[i] == ACM) {
                EXPECT_EQ(messages[i + 1], unsigned(ANM)) << "circuit " << cic;
                if (i + 2 < messages.size()) {
                    EXPECT_EQ(messages[i + 2], unsigned(RLC)) << "circuit " << cic;
                }
                theirs++;
            }
        }
        EXPECT_EQ(cic % 2 == 1, messages[0] == IAM || messages[0] == REL) << "circuit " << cic;
    }
    EXPECT_GT(ours, 10u);
    EXPECT_GT(theirs, 10u);
}

}  // namespace
