// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Timeslot audio in files: the G.711 conversions between A-law, mu-law and 16-bit
// linear samples, the header of an A-law WAV file, and the reading of a WAV file's
// header. A timeslot carries A-law octets, 8000 a second.

#include <cstddef>
#include <cstdint>

// ===== G.711 ================================================================

// A 16-bit linear sample as A-law (its top 13 bits, rounded towards zero as G.711's
// segments are).
uint8_t g711_linear_to_alaw(int16_t sample);
// The middle of an A-law octet's quantisation step, as a 16-bit linear sample.
int16_t g711_alaw_to_linear(uint8_t octet);
// The middle of a mu-law octet's quantisation step, as a 16-bit linear sample.
int16_t g711_ulaw_to_linear(uint8_t octet);
// A mu-law octet as A-law, by way of its linear value.
uint8_t g711_ulaw_to_alaw(uint8_t octet);

// ===== Writing an A-law WAV file ===========================================

// RIFF, fmt (18 bytes: format 6, 1 channel, 8000 Hz, 8 bits), fact and data chunk heads.
constexpr size_t WAV_ALAW_HEADER = 58;
// The size of a file still being written, which players read to its end.
constexpr uint32_t WAV_UNKNOWN_SIZE = 0xFFFFFFFF;
// The most A-law octets whose sizes a header can state.
constexpr uint64_t WAV_MOST_OCTETS = 0xFFFFFFFEull - (WAV_ALAW_HEADER - 8);

// What wav_alaw_header is given for a file whose length is not known yet.
constexpr uint64_t WAV_STILL_GROWING = UINT64_MAX;

// The header of an A-law WAV file holding `octets` samples, its data chunk last. For a
// file still growing, and for more octets than WAV_MOST_OCTETS, its sizes are
// WAV_UNKNOWN_SIZE.
void wav_alaw_header(uint8_t header[WAV_ALAW_HEADER], uint64_t octets);

// ===== Reading a WAV file's header =========================================

enum Wav_encoding {
    WAV_ALAW,   // format 6 (or the extensible format's A-law), 8 bits
    WAV_ULAW,   // format 7, 8 bits
    WAV_PCM16,  // format 1, 16-bit little-endian linear
    WAV_OTHER,  // anything else: another format, or one of these of another width
};

// What a WAV file's fmt chunk says and where its data chunk lies.
struct Wav_format {
    unsigned format_tag;  // the extensible format's subformat in place of 0xFFFE
    bool extensible;
    unsigned channels;
    uint32_t rate;
    unsigned bits;
    Wav_encoding encoding;
    uint64_t data_offset;  // from the start of the file
    uint32_t data_size;    // as the header states it; the file may end before
};

enum Wav_header_result {
    WAV_NOT_A_WAV,  // the file does not start with a RIFF/WAVE header
    WAV_READ,       // *format describes the file
    WAV_FAULTY,     // a WAV whose header cannot be read; `fault` says why
};

// Reads the header of a file from its first `length` bytes: the chunks up to the data
// chunk (skipping any others, padded to even sizes) must lie within them. `whole` says
// that the file ends there, so that a chunk going past them is cut short, not too long
// for the buffer. Never reads past `length`.
Wav_header_result wav_read_header(const uint8_t *start, size_t length, bool whole,
                                  Wav_format *format, char *fault, size_t fault_size);

// "2 channels, 44100 Hz, 16-bit linear PCM", for a message.
void wav_describe(const Wav_format *format, char *text, size_t size);

// 1 when a timeslot can play the file's samples: one channel, 8000 Hz, A-law, mu-law or
// 16-bit linear.
int wav_playable(const Wav_format *format);
