// SPDX-License-Identifier: BSD-2-Clause
// G.711 conversions and WAV headers for timeslot audio (see wav.h).

#include "wav.h"

#include <cstdio>
#include <cstring>

// ---- G.711 -------------------------------------------------------------------

// The ends of A-law's eight segments, on the 13-bit magnitude.
static const int ALAW_SEGMENT_END[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};

uint8_t g711_linear_to_alaw(int16_t sample)
{
    int value = sample >> 3;  // 13 bits
    int mask = 0xD5;          // the sign bit set for positive values, even bits inverted
    if (value < 0) {
        mask = 0x55;
        value = -value - 1;
    }
    int segment = 0;
    while (segment < 8 && value > ALAW_SEGMENT_END[segment])
        segment++;
    if (segment == 8)
        return static_cast<uint8_t>(0x7F ^ mask);
    int octet = segment << 4;
    octet |= segment < 2 ? (value >> 1) & 0x0F : (value >> segment) & 0x0F;
    return static_cast<uint8_t>(octet ^ mask);
}

int16_t g711_alaw_to_linear(uint8_t octet)
{
    int value = octet ^ 0x55;
    int magnitude = (value & 0x0F) << 4;
    int segment = (value & 0x70) >> 4;
    if (segment == 0)
        magnitude += 8;
    else
        magnitude = (magnitude + 0x108) << (segment - 1);
    return static_cast<int16_t>((value & 0x80) ? magnitude : -magnitude);
}

int16_t g711_ulaw_to_linear(uint8_t octet)
{
    const int bias = 0x84;
    int value = ~octet & 0xFF;
    int magnitude = (((value & 0x0F) << 3) + bias) << ((value & 0x70) >> 4);
    return static_cast<int16_t>((value & 0x80) ? bias - magnitude : magnitude - bias);
}

uint8_t g711_ulaw_to_alaw(uint8_t octet)
{
    return g711_linear_to_alaw(g711_ulaw_to_linear(octet));
}

// ---- writing -------------------------------------------------------------------

static uint8_t *put_le16(uint8_t *p, unsigned value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    return p + 2;
}

static uint8_t *put_le32(uint8_t *p, uint32_t value)
{
    p = put_le16(p, value & 0xFFFF);
    return put_le16(p, value >> 16);
}

static uint8_t *put_id(uint8_t *p, const char id[4])
{
    memcpy(p, id, 4);
    return p + 4;
}

void wav_alaw_header(uint8_t header[WAV_ALAW_HEADER], uint64_t octets)
{
    bool known = octets <= WAV_MOST_OCTETS;
    uint32_t count = known ? static_cast<uint32_t>(octets) : WAV_UNKNOWN_SIZE;
    // What follows the RIFF size: WAVE, the three chunk heads, fmt's 18 bytes, fact's 4
    // and the samples. The data chunk ends the file, so an odd count needs no pad octet.
    uint32_t riff = known ? static_cast<uint32_t>(WAV_ALAW_HEADER - 8 + octets) : WAV_UNKNOWN_SIZE;
    uint8_t *p = put_le32(put_id(header, "RIFF"), riff);
    p = put_le32(put_id(put_id(p, "WAVE"), "fmt "), 18);
    p = put_le16(p, 6);     // A-law
    p = put_le16(p, 1);     // channels
    p = put_le32(p, 8000);  // samples a second
    p = put_le32(p, 8000);  // bytes a second
    p = put_le16(p, 1);     // block alignment
    p = put_le16(p, 8);     // bits a sample
    p = put_le16(p, 0);     // no extension
    p = put_le32(put_le32(put_id(p, "fact"), 4), count);
    put_le32(put_id(p, "data"), count);
}

// ---- reading -------------------------------------------------------------------

static unsigned le16(const uint8_t *p)
{
    return static_cast<unsigned>(p[0] | p[1] << 8);
}

static uint32_t le32(const uint8_t *p)
{
    return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16;
}

// The tail that every WAVE_FORMAT_EXTENSIBLE subformat GUID of a classic format shares.
static const uint8_t GUID_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
static const unsigned FORMAT_EXTENSIBLE = 0xFFFE;

static Wav_encoding encoding_of(unsigned tag, unsigned bits)
{
    if (tag == 6 && bits == 8)
        return WAV_ALAW;
    if (tag == 7 && bits == 8)
        return WAV_ULAW;
    if (tag == 1 && bits == 16)
        return WAV_PCM16;
    return WAV_OTHER;
}

// Reads a fmt chunk's body of `size` bytes.
static Wav_header_result read_fmt(const uint8_t *body, uint32_t size, Wav_format *format,
                                  char *fault, size_t fault_size)
{
    if (size < 16) {
        snprintf(fault, fault_size, "its fmt chunk is %u bytes long, not at least 16",
                 static_cast<unsigned>(size));
        return WAV_FAULTY;
    }
    format->format_tag = le16(body);
    format->channels = le16(body + 2);
    format->rate = le32(body + 4);
    format->bits = le16(body + 14);
    format->extensible = format->format_tag == FORMAT_EXTENSIBLE;
    if (format->extensible) {
        // cbSize (22), valid bits, channel mask, then the subformat GUID.
        if (size < 40 || le16(body + 16) < 22) {
            snprintf(fault, fault_size, "its extensible fmt chunk is %u bytes long, not 40",
                     static_cast<unsigned>(size));
            return WAV_FAULTY;
        }
        const uint8_t *guid = body + 24;
        format->format_tag = memcmp(guid + 2, GUID_TAIL, sizeof GUID_TAIL) == 0
                                 ? le16(guid)
                                 : FORMAT_EXTENSIBLE;  // a subformat of no classic format
    }
    format->encoding = encoding_of(format->format_tag, format->bits);
    return WAV_READ;
}

// A header that goes past the bytes read: the file ends there, or its header is longer
// than the reader takes.
static Wav_header_result too_short(bool whole, const char *where, size_t length, char *fault,
                                   size_t fault_size)
{
    if (whole)
        snprintf(fault, fault_size, "it ends %s", where);
    else
        snprintf(fault, fault_size, "its header is longer than %zu bytes", length);
    return WAV_FAULTY;
}

Wav_header_result wav_read_header(const uint8_t *start, size_t length, bool whole,
                                  Wav_format *format, char *fault, size_t fault_size)
{
    if (length < 12 || memcmp(start, "RIFF", 4) != 0 || memcmp(start + 8, "WAVE", 4) != 0)
        return WAV_NOT_A_WAV;
    memset(format, 0, sizeof *format);
    bool have_fmt = false;
    uint64_t at = 12;
    for (;;) {
        if (at + 8 > length)
            return too_short(whole, "before its data chunk", length, fault, fault_size);
        const uint8_t *chunk = start + at;
        uint32_t size = le32(chunk + 4);
        if (memcmp(chunk, "data", 4) == 0) {
            if (!have_fmt) {
                snprintf(fault, fault_size, "its data chunk comes before any fmt chunk");
                return WAV_FAULTY;
            }
            format->data_offset = at + 8;
            format->data_size = size;
            return WAV_READ;
        }
        if (memcmp(chunk, "fmt ", 4) == 0) {
            if (at + 8 + size > length)
                return too_short(whole, "inside its fmt chunk", length, fault, fault_size);
            if (read_fmt(chunk + 8, size, format, fault, fault_size) != WAV_READ)
                return WAV_FAULTY;
            have_fmt = true;
        }
        at += 8 + uint64_t(size) + (size & 1);  // chunks are padded to even sizes
    }
}

static const char *format_name(unsigned tag)
{
    switch (tag) {
    case 1: return "linear PCM";
    case 3: return "floating-point";
    case 6: return "A-law";
    case 7: return "mu-law";
    default: return nullptr;
    }
}

void wav_describe(const Wav_format *format, char *text, size_t size)
{
    char name[64];
    const char *known = format_name(format->format_tag);
    if (known)
        snprintf(name, sizeof name, "%u-bit %s", format->bits, known);
    else if (format->format_tag == FORMAT_EXTENSIBLE)
        snprintf(name, sizeof name, "%u-bit extensible format of unknown kind", format->bits);
    else
        snprintf(name, sizeof name, "%u-bit format 0x%04X", format->bits, format->format_tag);
    snprintf(text, size, "%u channel%s, %u Hz, %s", format->channels,
             format->channels == 1 ? "" : "s", static_cast<unsigned>(format->rate), name);
}

int wav_playable(const Wav_format *format)
{
    return format->channels == 1 && format->rate == 8000 && format->encoding != WAV_OTHER;
}
