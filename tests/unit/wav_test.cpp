// SPDX-License-Identifier: BSD-2-Clause
// Timeslot audio: the G.711 conversions against G.711's table ends and sox, the A-law
// WAV header against the one sox writes, and the WAV header reader over well-formed,
// unplayable and damaged headers.
#include "wav.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

TEST(G711, TheEndsOfTheTables)
{
    EXPECT_EQ(g711_linear_to_alaw(0), 0xD5);
    EXPECT_EQ(g711_linear_to_alaw(-1), 0x55);
    EXPECT_EQ(g711_linear_to_alaw(32767), 0xAA);
    EXPECT_EQ(g711_linear_to_alaw(-32768), 0x2A);
    EXPECT_EQ(g711_alaw_to_linear(0xD5), 8);
    EXPECT_EQ(g711_alaw_to_linear(0x55), -8);
    EXPECT_EQ(g711_alaw_to_linear(0xAA), 32256);
    EXPECT_EQ(g711_alaw_to_linear(0x2A), -32256);
    EXPECT_EQ(g711_ulaw_to_linear(0xFF), 0);
    EXPECT_EQ(g711_ulaw_to_linear(0x80), 32124);
    EXPECT_EQ(g711_ulaw_to_linear(0x00), -32124);
    EXPECT_EQ(g711_ulaw_to_alaw(0x80), 0xAA);
    EXPECT_EQ(g711_ulaw_to_alaw(0x00), 0x2A);
}

TEST(G711, EveryAlawOctetComesBackFromItsLinearValue)
{
    for (int octet = 0; octet < 256; octet++)
        EXPECT_EQ(g711_linear_to_alaw(g711_alaw_to_linear(static_cast<uint8_t>(octet))), octet)
            << octet;
}

TEST(G711, EverySampleComesBackWithinHalfItsStep)
{
    for (int sample = -32768; sample <= 32767; sample++) {
        uint8_t octet = g711_linear_to_alaw(static_cast<int16_t>(sample));
        int segment = ((octet ^ 0x55) >> 4) & 7;
        int step = segment < 2 ? 16 : 16 << (segment - 1);
        int back = g711_alaw_to_linear(octet);
        ASSERT_LE(std::abs(back - sample), step / 2) << sample;
    }
}

// sox's conversion of raw samples (`from`, `to`: sox's encoding options), or an empty
// vector when sox is missing.
Bytes sox_converts(const Bytes &input, const char *from, const char *to)
{
    fs::path dir = fs::temp_directory_path() / ("wav_test_" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::path in = dir / "in", out = dir / "out";
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char *>(input.data()), std::streamsize(input.size()));
    std::string command = "sox -D -t raw -r 8000 -c 1 " + std::string(from) + " " + in.string() +
                          " -t raw " + to + " " + out.string() + " 2>/dev/null";
    Bytes result;
    if (std::system(command.c_str()) == 0) {
        std::ifstream file(out, std::ios::binary);
        result.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    fs::remove_all(dir);
    return result;
}

const char *const LINEAR = "-e signed -b 16 -L";

void put_sample(Bytes &b, int sample)
{
    b.push_back(static_cast<uint8_t>(sample & 0xFF));
    b.push_back(static_cast<uint8_t>((sample >> 8) & 0xFF));
}

int sample_at(const Bytes &b, size_t i)
{
    return static_cast<int16_t>(b[2 * i] | b[2 * i + 1] << 8);
}

TEST(G711, LinearToAlawAsSoxConvertsIt)
{
    // sox rounds a sample to 13 bits before it encodes it, G.711's reference code takes
    // the 13-bit interval that holds it: on the 13-bit values themselves they agree.
    Bytes samples;
    for (int sample = -32768; sample <= 32767; sample += 8)
        put_sample(samples, sample);
    Bytes referee = sox_converts(samples, LINEAR, "-e a-law");
    if (referee.empty())
        GTEST_SKIP() << "sox is not installed";
    ASSERT_EQ(referee.size(), 8192u);
    for (size_t i = 0; i < 8192; i++)
        ASSERT_EQ(g711_linear_to_alaw(static_cast<int16_t>(sample_at(samples, i))), referee[i])
            << "sample " << sample_at(samples, i);
}

TEST(G711, AlawAndMulawDecodeAsSoxDecodesThem)
{
    Bytes octets;
    for (int octet = 0; octet < 256; octet++)
        octets.push_back(static_cast<uint8_t>(octet));
    Bytes alaw = sox_converts(octets, "-e a-law", LINEAR);
    Bytes mulaw = sox_converts(octets, "-e u-law", LINEAR);
    if (alaw.empty() || mulaw.empty())
        GTEST_SKIP() << "sox is not installed";
    ASSERT_EQ(alaw.size(), 512u);
    ASSERT_EQ(mulaw.size(), 512u);
    for (size_t octet = 0; octet < 256; octet++) {
        EXPECT_EQ(g711_alaw_to_linear(static_cast<uint8_t>(octet)), sample_at(alaw, octet))
            << octet;
        EXPECT_EQ(g711_ulaw_to_linear(static_cast<uint8_t>(octet)), sample_at(mulaw, octet))
            << octet;
    }
}

TEST(G711, MulawToAlawByWayOfItsLinearValue)
{
    EXPECT_EQ(g711_ulaw_to_alaw(0xFF), g711_linear_to_alaw(0));
    for (int octet = 0; octet < 256; octet++) {
        uint8_t u = static_cast<uint8_t>(octet);
        EXPECT_EQ(g711_ulaw_to_alaw(u), g711_linear_to_alaw(g711_ulaw_to_linear(u))) << octet;
    }
}

// ---- the header written ----------------------------------------------------------

std::string hex(const uint8_t *bytes, size_t n)
{
    std::string text;
    char two[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(two, sizeof two, "%02x", bytes[i]);
        text += two;
    }
    return text;
}

TEST(WavHeader, AsSoxWritesItForEightySamples)
{
    // The first 58 bytes of `sox -n -e a-law -r 8000 -c 1 x.wav synth 0.01 sine 440`.
    uint8_t header[WAV_ALAW_HEADER];
    wav_alaw_header(header, 80);
    EXPECT_EQ(hex(header, sizeof header), "524946468200000057415645666d742012000000"
                                          "06000100401f0000401f00000100080000006661"
                                          "637404000000500000006461746150000000");
}

TEST(WavHeader, AGrowingFileAndOneTooLongStateNoSize)
{
    for (uint64_t octets : {WAV_STILL_GROWING, WAV_MOST_OCTETS + 1}) {
        uint8_t header[WAV_ALAW_HEADER];
        wav_alaw_header(header, octets);
        for (size_t at : {4, 46, 54})
            EXPECT_EQ(hex(header + at, 4), "ffffffff") << at;
    }
    uint8_t header[WAV_ALAW_HEADER];
    wav_alaw_header(header, WAV_MOST_OCTETS);
    EXPECT_EQ(hex(header + 4, 4), "feffffff");
}

// ---- the header read -------------------------------------------------------------

void put16(Bytes &b, unsigned v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void put32(Bytes &b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

Bytes chunk(const char *id, const Bytes &body, uint32_t stated = UINT32_MAX)
{
    Bytes b(id, id + 4);
    put32(b, stated == UINT32_MAX ? uint32_t(body.size()) : stated);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() % 2)
        b.push_back(0);
    return b;
}

Bytes fmt(unsigned tag, unsigned channels, uint32_t rate, unsigned bits)
{
    Bytes b;
    put16(b, tag);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * channels * bits / 8);
    put16(b, channels * bits / 8);
    put16(b, bits);
    return b;
}

Bytes extensible(unsigned subformat, unsigned bits)
{
    Bytes b = fmt(0xFFFE, 1, 8000, bits);
    put16(b, 22);
    put16(b, bits);
    put32(b, 4);
    put16(b, subformat);
    const uint8_t tail[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), std::begin(tail), std::end(tail));
    return b;
}

Bytes riff(std::initializer_list<Bytes> chunks, const char *form = "WAVE")
{
    Bytes b = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
    b.insert(b.end(), form, form + 4);
    for (const Bytes &c : chunks)
        b.insert(b.end(), c.begin(), c.end());
    return b;
}

struct Case {
    const char *name;
    Bytes file;
    Wav_header_result result;
    const char *said;  // the fault, or the description and whether it plays
    int playable;
    uint64_t data_offset;
};

TEST(WavRead, EveryKindOfHeader)
{
    const Bytes samples(10, 0x55);
    const Case cases[] = {
        {"A-law",
         riff({chunk("fmt ", fmt(6, 1, 8000, 8)), chunk("fact", {10, 0, 0, 0}),
               chunk("data", samples)}),
         WAV_READ, "1 channel, 8000 Hz, 8-bit A-law", 1, 56},
        {"mu-law", riff({chunk("fmt ", fmt(7, 1, 8000, 8)), chunk("data", samples)}), WAV_READ,
         "1 channel, 8000 Hz, 8-bit mu-law", 1, 44},
        {"16-bit linear", riff({chunk("fmt ", fmt(1, 1, 8000, 16)), chunk("data", samples)}),
         WAV_READ, "1 channel, 8000 Hz, 16-bit linear PCM", 1, 44},
        {"extensible linear", riff({chunk("fmt ", extensible(1, 16)), chunk("data", samples)}),
         WAV_READ, "1 channel, 8000 Hz, 16-bit linear PCM", 1, 68},
        {"extensible A-law", riff({chunk("fmt ", extensible(6, 8)), chunk("data", samples)}),
         WAV_READ, "1 channel, 8000 Hz, 8-bit A-law", 1, 68},
        {"LIST and an odd chunk first",
         riff({chunk("LIST", Bytes(7, 'x')), chunk("fmt ", fmt(6, 1, 8000, 8)),
               chunk("junk", Bytes(3, 0)), chunk("data", samples)}),
         WAV_READ, "1 channel, 8000 Hz, 8-bit A-law", 1, 72},
        {"a data size past the end",
         riff({chunk("fmt ", fmt(6, 1, 8000, 8)), chunk("data", samples, 0xFFFFFFFF)}), WAV_READ,
         "1 channel, 8000 Hz, 8-bit A-law", 1, 44},
        {"stereo CD", riff({chunk("fmt ", fmt(1, 2, 44100, 16)), chunk("data", samples)}), WAV_READ,
         "2 channels, 44100 Hz, 16-bit linear PCM", 0, 44},
        {"8-bit linear", riff({chunk("fmt ", fmt(1, 1, 8000, 8)), chunk("data", samples)}),
         WAV_READ, "1 channel, 8000 Hz, 8-bit linear PCM", 0, 44},
        {"float", riff({chunk("fmt ", fmt(3, 1, 8000, 32)), chunk("data", samples)}), WAV_READ,
         "1 channel, 8000 Hz, 32-bit floating-point", 0, 44},
        {"GSM", riff({chunk("fmt ", fmt(0x31, 1, 8000, 0)), chunk("data", samples)}), WAV_READ,
         "1 channel, 8000 Hz, 0-bit format 0x0031", 0, 44},
        {"A-law at 16 kHz", riff({chunk("fmt ", fmt(6, 1, 16000, 8)), chunk("data", samples)}),
         WAV_READ, "1 channel, 16000 Hz, 8-bit A-law", 0, 44},
        {"no data chunk", riff({chunk("fmt ", fmt(6, 1, 8000, 8))}), WAV_FAULTY,
         "it ends before its data chunk", 0, 0},
        {"data before fmt", riff({chunk("data", samples), chunk("fmt ", fmt(6, 1, 8000, 8))}),
         WAV_FAULTY, "its data chunk comes before any fmt chunk", 0, 0},
        {"short fmt", riff({chunk("fmt ", Bytes(14, 0)), chunk("data", samples)}), WAV_FAULTY,
         "its fmt chunk is 14 bytes long, not at least 16", 0, 0},
        {"fmt past the end", riff({chunk("fmt ", fmt(6, 1, 8000, 8), 4000)}), WAV_FAULTY,
         "it ends inside its fmt chunk", 0, 0},
        {"a chunk size near 4 GiB", riff({chunk("LIST", Bytes(4, 0), 0xFFFFFFF0)}), WAV_FAULTY,
         "it ends before its data chunk", 0, 0},
        {"short extensible",
         riff({chunk("fmt ", fmt(0xFFFE, 1, 8000, 16)), chunk("data", samples)}), WAV_FAULTY,
         "its extensible fmt chunk is 16 bytes long, not 40", 0, 0},
        {"an AVI", riff({chunk("avih", Bytes(8, 0))}, "AVI "), WAV_NOT_A_WAV, "", 0, 0},
        {"raw octets", Bytes(100, 0xD5), WAV_NOT_A_WAV, "", 0, 0},
        {"cut inside RIFF", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V'}, WAV_NOT_A_WAV, "",
         0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every cut of the file is read without reading past it.
        for (size_t cut = 0; cut < c.file.size(); cut++) {
            Bytes part(c.file.begin(), c.file.begin() + std::ptrdiff_t(cut));
            Wav_format format;
            char fault[200] = "";
            wav_read_header(part.data(), part.size(), true, &format, fault, sizeof fault);
        }
        Wav_format format;
        char fault[200] = "";
        ASSERT_EQ(wav_read_header(c.file.data(), c.file.size(), true, &format, fault, sizeof fault),
                  c.result);
        if (c.result == WAV_FAULTY) {
            EXPECT_STREQ(fault, c.said);
        } else if (c.result == WAV_READ) {
            char text[200];
            wav_describe(&format, text, sizeof text);
            EXPECT_STREQ(text, c.said);
            EXPECT_EQ(wav_playable(&format), c.playable);
            EXPECT_EQ(format.data_offset, c.data_offset);
        }
    }
}

TEST(WavRead, AHeaderLongerThanTheBytesGivenSaysSo)
{
    Bytes file = riff({chunk("LIST", Bytes(100, 'x')), chunk("fmt ", fmt(6, 1, 8000, 8)),
                       chunk("data", Bytes(4, 0))});
    Wav_format format;
    char fault[200];
    EXPECT_EQ(wav_read_header(file.data(), 64, false, &format, fault, sizeof fault), WAV_FAULTY);
    EXPECT_STREQ(fault, "its header is longer than 64 bytes");
}

}  // namespace
