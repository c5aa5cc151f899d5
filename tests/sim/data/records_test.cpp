// SPDX-License-Identifier: BSD-2-Clause
// The line jobs' records on their data connections: LAPD primitives and frame-relay
// transmit frames, encoded and decoded, whole, cut short, and refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/records.h"

namespace {

std::vector<uint8_t> bytes(std::initializer_list<int> list)
{
    std::vector<uint8_t> out;
    for (int b : list)
        out.push_back(uint8_t(b));
    return out;
}

}  // namespace

TEST(SimRecords, ALapdPrimitiveCarriesItsLengthTagFlagsAndOpcode)
{
    const std::vector<uint8_t> data = {0xAA, 0xBB, 0xCC};
    EXPECT_EQ(lapd_primitive_encode(0x1234, DL_DATA_INDICATION, data),
              bytes({0x00, 0x09, 0x12, 0x34, 0x21, 0x02, 0x00, 0x00, 0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(lapd_primitive_encode(7, DL_ESTABLISH_CONFIRM),
              bytes({0x00, 0x06, 0x00, 0x07, 0x21, 0x06, 0x00, 0x00}));
}

TEST(SimRecords, ALapdPrimitiveDecodesAsItWasEncoded)
{
    std::vector<uint8_t> data(300);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = uint8_t(i);
    for (size_t n : {size_t(0), size_t(1), size_t(300)}) {
        std::span<const uint8_t> sent(data.data(), n);
        std::vector<uint8_t> stream = lapd_primitive_encode(9, DL_DATA_REQUEST, sent);
        stream.push_back(0x00);  // the start of the next one
        Line_record p = lapd_primitive_decode(stream);
        EXPECT_FALSE(p.bad) << n;
        EXPECT_EQ(p.size, 8 + n) << n;
        EXPECT_EQ(p.opcode, DL_DATA_REQUEST) << n;
        EXPECT_EQ(std::vector<uint8_t>(p.body.begin(), p.body.end()),
                  std::vector<uint8_t>(sent.begin(), sent.end()))
            << n;
        // Each shorter part of it is not whole yet.
        for (size_t cut = 0; cut < 8 + n; cut += 1 + cut / 4)
            EXPECT_EQ(lapd_primitive_decode(std::span(stream.data(), cut)).size, 0u) << n << cut;
    }
}

TEST(SimRecords, ALapdLengthNoPrimitiveHasCannotBeFollowed)
{
    struct Case {
        int high, low;
        bool bad;
    };
    // clang-format off
    const Case cases[] = {
        {0x00, 0x00, true}, {0x00, 0x05, true}, {0x00, 0x06, false},
        {0x01, 0x32, false}, {0x01, 0x33, true}, {0xFF, 0xFF, true},
    };
    // clang-format on
    for (const Case &c : cases) {
        std::vector<uint8_t> stream = {uint8_t(c.high), uint8_t(c.low)};
        Line_record p = lapd_primitive_decode(stream);
        EXPECT_EQ(p.bad, c.bad) << c.high << " " << c.low;
        EXPECT_EQ(p.length, size_t(c.high << 8 | c.low));
        EXPECT_EQ(p.size, 0u);
    }
}

TEST(SimRecords, AFrameRelayFrameDecodesAsItWasEncoded)
{
    std::vector<uint8_t> unit(300);
    for (size_t i = 0; i < unit.size(); i++)
        unit[i] = uint8_t(i * 3);
    for (size_t n : {size_t(1), size_t(2), size_t(300)}) {
        std::span<const uint8_t> sent(unit.data(), n);
        std::vector<uint8_t> stream = fr_frame_encode(sent);
        EXPECT_EQ(stream.size(), 6 + n);
        EXPECT_EQ(std::vector<uint8_t>(stream.begin(), stream.begin() + 6),
                  bytes({int((4 + n) >> 8), int((4 + n) & 0xFF), 0x00, 0x03, 0x00, 0x00}));
        stream.push_back(0x00);
        Line_record f = fr_frame_decode(stream);
        EXPECT_EQ(f.refused, nullptr) << n;
        EXPECT_EQ(f.size, 6 + n) << n;
        EXPECT_EQ(std::vector<uint8_t>(f.body.begin(), f.body.end()),
                  std::vector<uint8_t>(sent.begin(), sent.end()));
        for (size_t cut = 0; cut < 6 + n; cut += 1 + cut / 4)
            EXPECT_EQ(fr_frame_decode(std::span(stream.data(), cut)).size, 0u) << n << cut;
    }
    EXPECT_EQ(fr_frame_most, fr_frame_encode(unit).size());
}

TEST(SimRecords, AFrameRelayFrameRefusedStillLeadsToTheNext)
{
    struct Case {
        std::vector<uint8_t> frame;
        const char *why;
    };
    std::vector<uint8_t> long_frame = fr_frame_encode(std::vector<uint8_t>(301, 0x11));
    const Case cases[] = {
        {bytes({0x00, 0x04, 0x00, 0x03, 0x00, 0x00}), "no signal unit"},
        {bytes({0x00, 0x00}), "no signal unit"},
        {bytes({0x00, 0x05, 0x00, 0x03, 0x00, 0x01, 0x42}), "wrong fixed bytes"},
        {bytes({0x00, 0x05, 0x01, 0x03, 0x00, 0x00, 0x42}), "wrong fixed bytes"},
        {long_frame, "longer than 304 bytes"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> stream = c.frame;
        std::vector<uint8_t> next = fr_frame_encode(bytes({0x77}));
        stream.insert(stream.end(), next.begin(), next.end());
        Line_record f = fr_frame_decode(stream);
        ASSERT_NE(f.refused, nullptr) << c.why;
        EXPECT_EQ(std::string(f.refused), c.why);
        EXPECT_EQ(f.size, c.frame.size());
        Line_record after = fr_frame_decode(std::span(stream).subspan(f.size));
        EXPECT_EQ(after.refused, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(after.body.begin(), after.body.end()), bytes({0x77}));
    }
}
