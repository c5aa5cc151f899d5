// SPDX-License-Identifier: BSD-2-Clause
// LAPD traffic: address and control fields, N(S)/N(R) of both sides, the FCS, and
// the Q.931 call flows inside the I frames.

#include <gtest/gtest.h>

#include <map>

#include "protocol/crc.h"
#include "traffic/traffic.h"
#include "traffic_records.h"

namespace {

enum Side { USER, NETWORK };

struct Lapd_frame {
    std::vector<uint8_t> bytes;  // from the address field on, without the FCS
    bool fcs_good;
};

std::vector<Lapd_frame> lapd_frames(size_t count, uint32_t seed = 1)
{
    Traffic_settings settings = settings_for(Traffic_protocol::lapd);
    settings.seed = seed;
    std::vector<Lapd_frame> frames;
    for (const Unit &unit : generate_units(settings, count)) {
        std::vector<uint8_t> body = body_of(unit);
        size_t size = body.size() - 2;
        frames.push_back({std::vector<uint8_t>(body.begin(), body.begin() + size),
                          le16(&body[size]) == crc16_x25(body.data(), size)});
    }
    return frames;
}

TEST(TrafficLapd, AddressControlAndFcs)
{
    std::vector<Lapd_frame> frames = lapd_frames(400);
    ASSERT_EQ(frames.size(), 400u);
    // The link is set up first: SABME with P, then UA with F.
    EXPECT_EQ(frames[0].bytes[2], 0x7F);
    EXPECT_EQ(frames[1].bytes[2], 0x73);
    for (const Lapd_frame &f : frames) {
        ASSERT_TRUE(f.fcs_good);
        ASSERT_GE(f.bytes.size(), 3u);
        EXPECT_EQ(f.bytes[0] & ~0x02, 0x00);  // SAPI 0, EA 0; C/R either way
        EXPECT_EQ(f.bytes[1], 0x01);          // TEI 0, EA 1
    }
}

TEST(TrafficLapd, SequenceNumbersOfBothSides)
{
    std::vector<Lapd_frame> frames = lapd_frames(1200, 3);
    unsigned sent[2] = {0, 0};
    size_t info = 0, polls = 0;
    for (size_t i = 2; i < frames.size(); i++) {
        const std::vector<uint8_t> &b = frames[i].bytes;
        bool cr = b[0] & 0x02;
        if ((b[2] & 0x01) == 0) {
            // I frames are commands: C/R 1 from the network, 0 from the user.
            Side from = cr ? NETWORK : USER;
            ASSERT_EQ(b[3] & 1, 0);
            ASSERT_EQ(unsigned(b[2] >> 1), sent[from] % 128) << "frame " << i;
            ASSERT_EQ(unsigned(b[3] >> 1), sent[1 - from] % 128) << "frame " << i;
            ASSERT_GE(b.size(), 4u + 5);  // a Q.931 message follows
            sent[from]++;
            info++;
        } else if (b[2] == 0x01 && (b[3] & 1) == 0) {
            // A plain RR is a response: C/R 1 from the user, 0 from the network.
            Side from = cr ? USER : NETWORK;
            ASSERT_EQ(unsigned(b[3] >> 1), sent[1 - from] % 128) << "frame " << i;
        } else {
            // A poll by the network (C/R 1), answered at once by the user's final (C/R 1).
            ASSERT_EQ(b[2], 0x01) << "frame " << i;
            ASSERT_LT(i + 1, frames.size());
            const std::vector<uint8_t> &answer = frames[++i].bytes;
            EXPECT_TRUE(cr && (answer[0] & 0x02) && answer[2] == 0x01 && (answer[3] & 1));
            EXPECT_EQ(unsigned(b[3] >> 1), sent[USER] % 128);
            EXPECT_EQ(unsigned(answer[3] >> 1), sent[NETWORK] % 128);
            polls++;
        }
    }
    EXPECT_GT(sent[USER], 128u);  // both counts wrap
    EXPECT_GT(sent[NETWORK], 128u);
    EXPECT_GT(polls, 10u);
    EXPECT_GT(info, 300u);
}

struct Q931_message {
    unsigned call_reference;
    bool from_network;
    unsigned type;
    std::map<unsigned, std::vector<uint8_t>> elements;
    bool elements_well_formed;
};

Q931_message parse_q931(const std::vector<uint8_t> &frame)
{
    Q931_message m{};
    const uint8_t *p = frame.data() + 4;
    size_t size = frame.size() - 4;
    EXPECT_EQ(p[0], 0x08);  // protocol discriminator
    EXPECT_EQ(p[1], 0x02);  // call reference length (primary rate)
    m.from_network = p[2] & 0x80;
    m.call_reference = be16(p + 2) & 0x7FFF;
    m.type = p[4];
    m.elements_well_formed = true;
    unsigned last_id = 0;
    for (size_t at = 5; at < size;) {
        unsigned id = p[at];
        if (at + 2 > size || at + 2 + p[at + 1] > size || id <= last_id) {
            m.elements_well_formed = false;  // past the end, or out of order
            break;
        }
        m.elements[id].assign(p + at + 2, p + at + 2 + p[at + 1]);
        last_id = id;
        at += 2 + p[at + 1];
    }
    return m;
}

TEST(TrafficLapd, Q931CallFlows)
{
    const unsigned flow[] = {0x05, 0x02, 0x01, 0x07, 0x0F, 0x45, 0x4D, 0x5A};
    const bool by_network[] = {false, true, true, true, false, false, true, false};
    std::vector<Lapd_frame> frames = lapd_frames(300, 8);
    std::vector<Q931_message> messages;
    for (const Lapd_frame &f : frames)
        if ((f.bytes[2] & 0x01) == 0)
            messages.push_back(parse_q931(f.bytes));
    ASSERT_GT(messages.size(), 100u);
    unsigned previous_call = 0;
    for (size_t i = 0; i < messages.size(); i++) {
        const Q931_message &m = messages[i];
        size_t step = i % 8;
        ASSERT_EQ(m.type, flow[step]) << "message " << i;
        EXPECT_EQ(m.from_network, by_network[step]) << "message " << i;
        EXPECT_TRUE(m.elements_well_formed) << "message " << i;
        const Q931_message &first = messages[i - step];
        EXPECT_EQ(m.call_reference, first.call_reference);  // one call reference a call
        if (step == 0) {
            EXPECT_NE(m.call_reference, previous_call);
            previous_call = m.call_reference;
            EXPECT_EQ(m.elements.at(0x04), (std::vector<uint8_t>{0x80, 0x90, 0xA3}));
            EXPECT_TRUE(m.elements.count(0x6C) && m.elements.count(0x70));
            EXPECT_GE(m.elements.at(0x70).size(), 1u + 7);
        }
        if (step == 1) {  // the network confirms the B channel asked for
            EXPECT_EQ(m.elements.at(0x18), first.elements.at(0x18));
        }
        if (step == 5) {
            EXPECT_EQ(m.elements.at(0x08), (std::vector<uint8_t>{0x80, 0x90}));
        }
    }
}

}  // namespace
