// SPDX-License-Identifier: BSD-2-Clause
// ATM traffic: the AAL5 unit's header word and CPCS trailer, AAL2 CPS packets with
// VPI/VCI, CID and header check, AAL0 cells that reassemble into checked PDUs; and
// the raw timeslot's HDLC bit stream.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "traffic/traffic_internal.h"
#include "traffic_records.h"

namespace {

struct Vc_case {
    int vpi, vci;
};
const Vc_case vcs[] = {{0, 5}, {1, 32}, {255, 65535}, {17, 300}};

Traffic_settings atm_settings(Traffic_protocol protocol, const Vc_case &vc)
{
    Traffic_settings settings = settings_for(protocol);
    settings.vpi = vc.vpi;
    settings.vci = vc.vci;
    return settings;
}

// The CRC-32 an AAL5 receiver computes over an SDU padded into whole cells, with
// the trailer's UU, CPI and length.
uint32_t cpcs_crc(const uint8_t *sdu, size_t size)
{
    size_t total = (size + 8 + 47) / 48 * 48;
    std::vector<uint8_t> pdu(total, 0);
    std::copy(sdu, sdu + size, pdu.begin());
    pdu[total - 6] = uint8_t(size >> 8);
    pdu[total - 5] = uint8_t(size);
    return crc32_aal5(pdu.data(), total - 4);
}

// Checks one SSCOP PDU's trailer; returns its type.
unsigned sscop_type(const uint8_t *pdu, size_t size)
{
    EXPECT_EQ(size % 4, 0u);
    EXPECT_GE(size, 4u);
    unsigned type = pdu[size - 4] & 0x0F;
    unsigned pad = pdu[size - 4] >> 6;
    if (type == 0x8) {
        // SD: a Q.2931 message whose own length matches the padded information field.
        EXPECT_EQ(pdu[0], 0x09);
        EXPECT_EQ(9u + be16(pdu + 7), size - 4 - pad);
    }
    return type;
}

TEST(TrafficAtm, Aal5HeaderTrailerAndSscop)
{
    for (const Vc_case &vc : vcs) {
        std::set<unsigned> types;
        std::map<bool, uint32_t> next_ns;  // per direction
        for (const Unit &su : generate_units(atm_settings(Traffic_protocol::aal5, vc), 200)) {
            ASSERT_GE(su.size(), 22u + 4);
            uint32_t header = be32(&su[10]);
            EXPECT_EQ(header >> 20 & 0xFF, unsigned(vc.vpi));
            EXPECT_EQ(header >> 4 & 0xFFFF, unsigned(vc.vci));
            size_t sdu_size = su.size() - 22;
            EXPECT_EQ(be16(&su[16]), sdu_size);                     // CPCS length
            EXPECT_EQ(be32(&su[18]), cpcs_crc(&su[22], sdu_size));  // CPCS CRC-32
            unsigned type = sscop_type(&su[22], sdu_size);
            types.insert(type);
            if (type == 0x8) {
                bool from_network = su[24] & 0x80;
                uint32_t ns = be32(&su[su.size() - 4]) & 0xFFFFFF;
                EXPECT_EQ(ns, next_ns[from_network]);
                next_ns[from_network] = ns + 1;
            }
        }
        EXPECT_EQ(types, (std::set<unsigned>{0x1, 0x2, 0x8, 0xA, 0xB}));
    }
}

TEST(TrafficAtm, Aal2PacketsCarryVcCidAndCheckedHeader)
{
    for (const Vc_case &vc : vcs) {
        std::map<unsigned, unsigned> next_uui;
        for (const Unit &su : generate_units(atm_settings(Traffic_protocol::aal2, vc), 100)) {
            ASSERT_GE(su.size(), 18u);
            uint32_t w = le32(&su[10]);
            EXPECT_EQ(w >> 20 & 0xFF, unsigned(vc.vpi));
            EXPECT_EQ(w >> 4 & 0xFFFF, unsigned(vc.vci));
            unsigned cid = su[14], rest = be16(&su[15]);
            unsigned li = rest >> 10, uui = rest >> 5 & 0x1F, hec = rest & 0x1F;
            EXPECT_GE(cid, 8u);                 // 0 to 7 are reserved
            EXPECT_EQ(li + 1, su.size() - 17);  // LI is the payload length - 1
            EXPECT_EQ(hec, crc5_aal2(cid << 11 | li << 5 | uui));
            if (next_uui.count(cid)) {
                EXPECT_EQ(uui, next_uui[cid]) << "cid " << cid;
            }
            next_uui[cid] = (uui + 1) % 16;
        }
        EXPECT_EQ(next_uui.size(), 8u);
        EXPECT_TRUE(next_uui.count(128) && next_uui.count(255));  // CIDs above 127 too
    }
}

TEST(TrafficAtm, Aal0CellsReassembleIntoCheckedPdus)
{
    std::vector<uint8_t> stream;
    for (const Unit &su : generate_units(atm_settings(Traffic_protocol::aal0, vcs[0]), 120)) {
        ASSERT_EQ(su.size(), 10u + 48);
        stream.insert(stream.end(), su.begin() + 10, su.end());
    }
    // A PDU ends with the first cell whose trailer length and CRC-32 fit all the
    // cells since the previous end.
    size_t start = 0, pdus = 0;
    std::set<unsigned> types;
    for (size_t end = 48; end <= stream.size(); end += 48) {
        const uint8_t *trailer = &stream[end - 8];
        size_t sdu_size = be16(trailer + 2);
        if (sdu_size + 8 > end - start || (sdu_size + 8 + 47) / 48 * 48 != end - start)
            continue;
        if (be32(trailer + 4) != crc32_aal5(&stream[start], end - start - 4))
            continue;
        types.insert(sscop_type(&stream[start], sdu_size));
        start = end;
        pdus++;
    }
    EXPECT_LT(stream.size() - start, 3u * 48);  // everything but the PDU in progress
    EXPECT_GT(pdus, 40u);
    EXPECT_EQ(types, (std::set<unsigned>{0x1, 0x2, 0x8, 0xA, 0xB}));
}

TEST(TrafficRaw, TimeslotCarriesHdlcFramedMtp2)
{
    std::vector<unsigned> bits;
    for (const Unit &su : generate_units(settings_for(Traffic_protocol::raw), 60)) {
        ASSERT_EQ(su.size(), 10u + 160);
        for (size_t i = 10; i < su.size(); i++)
            for (int b = 0; b < 8; b++)
                bits.push_back(su[i] >> b & 1);
    }
    // Undo the framing: flags (01111110) delimit frames, a zero after five ones
    // inside a frame is removed.
    std::vector<std::vector<uint8_t>> frames;
    std::vector<unsigned> frame_bits;
    unsigned ones = 0, flags = 0;
    for (unsigned bit : bits) {
        if (bit) {
            ones++;
            frame_bits.push_back(1);
            continue;
        }
        if (ones == 6) {  // a flag: drop its seven bits already taken, close the frame
            frame_bits.resize(frame_bits.size() - 7);
            flags++;
            if (flags > 1 && !frame_bits.empty()) {
                ASSERT_EQ(frame_bits.size() % 8, 0u);
                std::vector<uint8_t> frame(frame_bits.size() / 8, 0);
                for (size_t i = 0; i < frame_bits.size(); i++)
                    frame[i / 8] |= frame_bits[i] << (i % 8);
                frames.push_back(frame);
            }
            frame_bits.clear();
        } else if (ones != 5) {
            frame_bits.push_back(0);  // a zero after five ones is a stuffed bit
        }
        ASSERT_LE(ones, 6u);  // seven ones would be an abort
        ones = 0;
    }
    ASSERT_GT(frames.size(), 100u);
    size_t msus = 0;
    for (const std::vector<uint8_t> &f : frames) {
        ASSERT_GE(f.size(), 5u);
        EXPECT_EQ(le16(&f[f.size() - 2]), crc16_x25(f.data(), f.size() - 2));
        size_t content = f.size() - 5;
        EXPECT_EQ(f[2] & 0x3F, content < 63 ? content : 63);
        msus += content > 2;
    }
    EXPECT_GT(msus, 10u);
}

}  // namespace
