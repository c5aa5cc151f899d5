// SPDX-License-Identifier: BSD-2-Clause
// The pcapng reader (see pcapng_reader.h). The file is read through a buffer of its
// own, so that skipping a block works on pipes as well as on files, and so that the
// caller hears (pcap_before_wait) exactly when the reader goes back to the file. Blocks
// are parsed where they lie in that buffer, and a packet is handed out from there.

#include "pcapng_reader.h"

#include "platform.h"
#include "vexa_api.h"

#include <cstdio>
#include <cstring>
#include <vector>

// Section header block: the first 24 bytes are read.
//   0 block type 0x0A0D0D0A, 4 total length, 8 byte-order magic 0x1A2B3C4D,
//   12 major version (1), 14 minor version (0), 16 section length (ignored)
constexpr uint32_t SHB_TYPE = 0x0A0D0D0A;
constexpr uint32_t BYTE_ORDER_MAGIC = 0x1A2B3C4D;
constexpr uint32_t BYTE_ORDER_MAGIC_SWAPPED = 0x4D3C2B1A;
constexpr int SHB_FIXED = 24;

// Classic pcap files begin with this magic, in one byte order or the other.
constexpr uint32_t CLASSIC_MAGIC = 0xA1B2C3D4;
constexpr uint32_t CLASSIC_MAGIC_SWAPPED = 0xD4C3B2A1;

// Every later block begins with its type and its total length, and every block ends
// with its total length again; the total length is a multiple of 4.
constexpr int BLOCK_START = 8;
constexpr int TRAILING_LENGTH = 4;

// Interface description block: 0 type (1), 4 total length, 8 link type (16 bits),
// 10 reserved, 12 snapshot length, then the options, then the total length again.
// Of the options only if_fcslen and if_tsresol are read: the one byte of if_fcslen
// gives the length of the FCS at the end of each packet, that of if_tsresol the unit
// of the packets' timestamps (a power of 10, or of 2 when its top bit is set).
constexpr uint32_t IDB_TYPE = 1;
constexpr int IDB_FIXED = 16;
constexpr uint16_t LINKTYPE_MTP2 = 140;
constexpr uint16_t LINKTYPE_MTP3 = 141;
constexpr uint16_t OPT_ENDOFOPT = 0;
constexpr uint16_t OPT_IF_TSRESOL = 9;
constexpr uint16_t OPT_IF_FCSLEN = 13;
constexpr uint8_t DEFAULT_TSRESOL = 6;  // microseconds
constexpr uint8_t TSRESOL_POWER_OF_2 = 0x80;
constexpr int OPTION_HEADER = 4;

// Enhanced packet block: 0 type (6), 4 total length, 8 interface, 12 and 16 the
// timestamp (its high and low 32 bits), 20 captured length, 24 original length, 28 the
// packet data; padding and options after the data are skipped.
constexpr uint32_t EPB_TYPE = 6;
constexpr int EPB_TIMESTAMP_HIGH = 12;
constexpr int EPB_TIMESTAMP_LOW = 16;

// The other packet blocks (the obsolete packet block, the simple packet block) are
// skipped, but they count in the packets' numbering.
constexpr uint32_t PB_TYPE = 2;
constexpr uint32_t SPB_TYPE = 3;
constexpr int EPB_FIXED = 28;

// The three MTP-2 header bytes put in front of an MTP-3 packet.
constexpr int MTP3_HEADER = 3;

// The MTP-2 FCS: 16 bits.
constexpr int MTP2_FCS = 2;

int no_fcs = 0;
int pcap_quiet = 0;
void (*pcap_before_wait)(void) = nullptr;

static uint16_t link_type = 0;  // 0 until the first interface block
static int header_length = 0;   // MTP-2 header bytes put in front of each packet
static int fcs_length = 0;      // bytes at the end of each packet not handed on
static bool swapped = false;    // the current section is in the other byte order
// The FCS length and timestamp unit of each interface of the current section, by
// interface id. A packet of an interface the section has not described has fcs_length
// and microseconds.
struct Interface {
    uint8_t fcs;
    uint8_t tsresol;
};
static std::vector<Interface> interfaces;
static uint64_t packets_seen = 0;                   // packet blocks so far, for their numbers
static bool told_no_fcs = false, told_fcs = false;  // the if_fcslen lines, once each

// The capture file and the bytes read from it but not yet used: [start, end). Reads
// of FILE_BUFFER bytes let the transmitter fill its batches between two of them (it
// sends before each read). The array has room past its end, so that a packet can be
// copied out of it in whole words (PCAP_UNIT_SLACK).
constexpr size_t FILE_BUFFER = 256 * 1024;
static struct {
    platform_handle handle = PLATFORM_NO_HANDLE;
    bool failed = false;  // a read of the file failed (not its end)
    uint64_t offset = 0;  // the file offset of bytes[0]
    size_t start = 0;
    size_t end = 0;
    uint8_t bytes[FILE_BUFFER + PCAP_UNIT_SLACK];
} pcap_file;

// A packet whose block goes on past the buffer is kept here while the rest is skipped.
static uint8_t set_aside[PCAP_PACKET_BUFFER + PCAP_UNIT_SLACK];

static uint32_t field32(const uint8_t *p)
{
    uint32_t value;
    memcpy(&value, p, sizeof value);  // the machine's own byte order, or the section's
    return swapped ? __builtin_bswap32(value) : value;
}

static uint16_t field16(const uint8_t *p)
{
    uint16_t value;
    memcpy(&value, p, sizeof value);
    return swapped ? __builtin_bswap16(value) : value;
}

static const uint8_t *here(void)
{
    return pcap_file.bytes + pcap_file.start;
}

static uint64_t position(void)
{
    return pcap_file.offset + pcap_file.start;
}

static void let_caller_catch_up(void)
{
    if (pcap_before_wait)
        pcap_before_wait();
}

[[noreturn]] static void fail(const char *message)
{
    let_caller_catch_up();
    die(message);
}

// Reads until at least `wanted` bytes (at most the buffer's size) are in the buffer,
// unless the file ends or fails first; returns the bytes available.
static size_t fill(size_t wanted)
{
    size_t have = pcap_file.end - pcap_file.start;
    if (pcap_file.failed)
        return have;
    memmove(pcap_file.bytes, pcap_file.bytes + pcap_file.start, have);
    pcap_file.offset += pcap_file.start;
    pcap_file.start = 0;
    pcap_file.end = have;
    let_caller_catch_up();
    while (pcap_file.end < wanted) {
        long got = platform_read(pcap_file.handle, pcap_file.bytes + pcap_file.end,
                                 FILE_BUFFER - pcap_file.end);
        if (got <= 0) {
            pcap_file.failed = got < 0;
            break;
        }
        pcap_file.end += static_cast<size_t>(got);
    }
    return pcap_file.end;
}

// Makes at least `wanted` bytes available unless the file ends or fails first;
// returns the bytes available. Goes to the file only when the buffer has too few.
static inline size_t available(size_t wanted)
{
    size_t have = pcap_file.end - pcap_file.start;
    return have >= wanted ? have : fill(wanted);
}

// Uses every byte left in the buffer: a block cut off by the end of the file.
static void use_up(void)
{
    pcap_file.start = pcap_file.end;
}

// Where the capture may end: a read that failed there is no end, and is reported
// (after what was read before it has been handed on) instead of a complete replay.
static void check_not_failed(void)
{
    if (!pcap_file.failed)
        return;
    char message[100];
    snprintf(message, sizeof message, "reading the PCAP file failed at offset %llu",
             static_cast<unsigned long long>(pcap_file.offset + pcap_file.end));
    fail(message);
}

// Moves `count` bytes on. Returns -1 when reading fails; the end of the file is no
// failure (the next read finds it).
static int skip(uint64_t count)
{
    while (count > 0) {
        size_t n = available(1);
        if (n == 0)
            return pcap_file.failed ? -1 : 0;
        size_t step = n < count ? n : static_cast<size_t>(count);
        pcap_file.start += step;
        count -= step;
    }
    return 0;
}

// Ends the program for the block of `type` at file offset `at` whose total length
// (`total_length`, as its start gives it) is wrong in the way `what` says.
[[noreturn]] static void refuse_block(uint32_t type, uint64_t at, uint32_t total_length,
                                      const char *what)
{
    char message[300];
    snprintf(message, sizeof message,
             "PCAP file is damaged: the block of type 0x%08X at offset %llu gives a total "
             "length of %u, %s",
             static_cast<unsigned>(type), static_cast<unsigned long long>(at),
             static_cast<unsigned>(total_length), what);
    fail(message);
}

// Refuses a block whose total length leaves no room for the `already_read` bytes of it
// that the reader has looked at and its closing total length (it would lead the reader
// back into what it has read), or is no multiple of 4 (the next block would not start
// there).
static void check_total(uint32_t type, uint64_t at, uint32_t total_length, uint32_t already_read)
{
    char what[100];
    if (total_length < static_cast<uint64_t>(already_read) + TRAILING_LENGTH) {
        snprintf(what, sizeof what,
                 "less than the %u bytes already read of it and its closing total length",
                 static_cast<unsigned>(already_read));
        refuse_block(type, at, total_length, what);
    }
    if (total_length % 4 != 0)
        refuse_block(type, at, total_length, "not a multiple of 4");
}

// Checks the closing total length of a block, whose `end` (its last 4 bytes) lies in
// the buffer.
static void check_closing_total(uint32_t type, uint64_t at, uint32_t total_length,
                                const uint8_t *end)
{
    uint32_t closing = field32(end);
    if (closing != total_length) {
        char what[100];
        snprintf(what, sizeof what, "but %u at its end", static_cast<unsigned>(closing));
        refuse_block(type, at, total_length, what);
    }
}

// Moves past the rest of a block (checked by check_total) of which `already_read`
// bytes have been used: up to its closing total length, which must be in the file and
// agree. A failed read ends the program with `seek_message`.
static void finish_block(uint32_t type, uint64_t at, uint32_t total_length, uint32_t already_read,
                         const char *seek_message)
{
    if (skip(total_length - already_read - TRAILING_LENGTH) != 0)
        fail(seek_message);
    size_t have = available(TRAILING_LENGTH);
    if (have < TRAILING_LENGTH) {
        if (pcap_file.failed)
            fail(seek_message);
        char what[100];
        snprintf(what, sizeof what, "but the file ends %llu bytes into it",
                 static_cast<unsigned long long>(position() + have - at));
        refuse_block(type, at, total_length, what);
    }
    check_closing_total(type, at, total_length, here());
    pcap_file.start += TRAILING_LENGTH;
}

// Skips the rest of the block at file offset `at` of which `already_read` bytes have
// been read.
static void skip_rest(uint32_t type, uint64_t at, uint32_t total_length, uint32_t already_read,
                      const char *seek_message)
{
    check_total(type, at, total_length, already_read);
    finish_block(type, at, total_length, already_read, seek_message);
}

// Reads exactly `length` bytes; fewer end the program.
static void checked_fread(uint8_t *buffer, int length)
{
    size_t n = available(static_cast<size_t>(length));
    if (n > static_cast<size_t>(length))
        n = static_cast<size_t>(length);
    memcpy(buffer, here(), n);
    pcap_file.start += n;
    if (n != static_cast<size_t>(length))
        fail("short read from PCAP file");
}

static void check_version(const uint8_t *shb)
{
    if (field16(shb + 12) != 1 || field16(shb + 14) != 0)
        fail("PCAP file version is too new; more than 1.0");
}

// A new section: its interfaces are its own.
static void begin_section(bool other_order)
{
    swapped = other_order;
    interfaces.clear();
}

void open_pcap_file(const char *path)
{
    pcap_file.handle = platform_open_file(path);
    if (pcap_file.handle == PLATFORM_NO_HANDLE)
        fail("unable to open the given .pcap file");
    uint8_t shb[SHB_FIXED];
    checked_fread(shb, SHB_FIXED);
    begin_section(false);
    uint32_t type = field32(shb);
    if (type == CLASSIC_MAGIC || type == CLASSIC_MAGIC_SWAPPED)
        fail("File looks like it's in classic PCAP format.\n"
             "Convert it with 'tshark -r classic.pcap -w modern.pcap'\n");
    if (type != SHB_TYPE)
        fail("this doesn't look like a PCAP-ng file");
    if (field32(shb + 8) != BYTE_ORDER_MAGIC)
        fail("PCAP file endianness different from this machine\n"
             "Use Wireshark or tshark or editcap to convert it.\n");
    check_version(shb);
    skip_rest(type, 0, field32(shb + 4), SHB_FIXED, "PCAP file seek failed");
}

void close_pcap_file(void)
{
    if (pcap_file.handle != PLATFORM_NO_HANDLE)
        platform_close(pcap_file.handle);
    pcap_file.handle = PLATFORM_NO_HANDLE;
    pcap_file.failed = false;
    pcap_file.offset = 0;
    pcap_file.start = pcap_file.end = 0;
    link_type = 0;
    header_length = fcs_length = 0;
    begin_section(false);
    interfaces.shrink_to_fit();
    told_no_fcs = told_fcs = false;
    packets_seen = 0;
}

// A section header after the first one: the sections of a file may each have their
// own byte order (the type reads the same in both). False when the file ends inside
// its fixed part.
static bool read_later_section_header(void)
{
    uint64_t at = position();
    if (available(SHB_FIXED) < SHB_FIXED) {
        check_not_failed();
        use_up();
        return false;
    }
    const uint8_t *shb = here();
    uint32_t magic;
    memcpy(&magic, shb + 8, sizeof magic);
    if (magic == BYTE_ORDER_MAGIC || magic == BYTE_ORDER_MAGIC_SWAPPED) {
        begin_section(magic == BYTE_ORDER_MAGIC_SWAPPED);
    } else {
        char message[200];
        snprintf(message, sizeof message,
                 "PCAP file is damaged: the section header block at offset %llu has no "
                 "byte-order magic",
                 static_cast<unsigned long long>(at));
        fail(message);
    }
    check_version(shb);
    uint32_t total_length = field32(shb + 4);
    pcap_file.start += SHB_FIXED;
    skip_rest(SHB_TYPE, at, total_length, SHB_FIXED, "PCAP file seek failed");
    return true;
}

// The header and FCS lengths that a link type implies; other link types end the run.
static void take_link_type(uint16_t type)
{
    if (type == LINKTYPE_MTP2) {
        header_length = 0;
        fcs_length = no_fcs ? 0 : MTP2_FCS;
    } else if (type == LINKTYPE_MTP3) {
        header_length = MTP3_HEADER;
        fcs_length = 0;
    } else {
        char message[300];
        snprintf(message, sizeof message,
                 "capture file has link type %d; only 140 (MTP-2) and 141 (MTP-3) can be sent.\n"
                 "If it holds MTP-2 or MTP-3 packets all the same, set its link type with "
                 "'editcap -T mtp2' or 'editcap -T mtp3'.",
                 type);
        fail(message);
    }
}

// Skips the `count` bytes of an interface block's options (between its fixed part and
// its closing total length), and gives the value of its if_fcslen option, if it has
// one (else -1), and of its if_tsresol (else DEFAULT_TSRESOL). An option that would
// reach past the options ends the look at them. Returns -1 when reading fails, as skip.
static int skip_options(uint64_t count, int *fcslen, uint8_t *tsresol)
{
    *fcslen = -1;
    *tsresol = DEFAULT_TSRESOL;
    uint64_t left = count;
    while (left >= OPTION_HEADER && available(OPTION_HEADER) >= OPTION_HEADER) {
        uint16_t code = field16(here());
        uint16_t length = field16(here() + 2);
        uint64_t step = OPTION_HEADER + ((length + 3u) & ~3u);
        if (code == OPT_ENDOFOPT || step > left)
            break;
        if (code == OPT_IF_FCSLEN && length == 1) {
            if (available(OPTION_HEADER + 1) < OPTION_HEADER + 1)
                break;
            *fcslen = here()[OPTION_HEADER];
        }
        if (code == OPT_IF_TSRESOL && length == 1) {
            if (available(OPTION_HEADER + 1) < OPTION_HEADER + 1)
                break;
            *tsresol = here()[OPTION_HEADER];
        }
        if (skip(step) != 0)
            return -1;
        left -= step;
        count -= step;
    }
    return skip(count);
}

// The FCS length of an MTP-2 interface whose block gives if_fcslen: 0, or 2 bytes
// (which some writers count as 16 bits); what -f says gives way to it.
static int stated_fcs_length(int fcslen, uint64_t at)
{
    int stated = fcslen == 8 * MTP2_FCS ? MTP2_FCS : fcslen;
    if (stated != 0 && stated != MTP2_FCS) {
        char message[300];
        snprintf(message, sizeof message,
                 "capture file's interface block at offset %llu gives an FCS length "
                 "(if_fcslen) of %d; an MTP-2 packet ends with a 2-byte FCS (if_fcslen 2, or "
                 "16 counted in bits) or has none (0)",
                 static_cast<unsigned long long>(at), fcslen);
        fail(message);
    }
    if (stated == 0 && fcs_length != 0 && !told_no_fcs && !pcap_quiet) {
        fprintf(stderr, "the capture's interface block says its MTP-2 packets carry no FCS "
                        "(if_fcslen 0): they are sent whole, as with -f\n");
        told_no_fcs = true;
    }
    if (stated != 0 && fcs_length == 0 && !told_fcs && !pcap_quiet) {
        fprintf(stderr,
                "the capture's interface block says its MTP-2 packets end with a "
                "2-byte FCS (if_fcslen %d): it is taken off, whatever -f says\n",
                fcslen);
        told_fcs = true;
    }
    return stated;
}

// The interface description block at the current position.
static void read_idb(void)
{
    uint64_t at = position();
    if (available(IDB_FIXED) < IDB_FIXED) {
        fail("read failed in the middle of an IDB");
    }
    uint32_t total_length = field32(here() + 4);
    uint16_t type = field16(here() + 8);
    pcap_file.start += IDB_FIXED;
    check_total(IDB_TYPE, at, total_length, IDB_FIXED);
    int fcslen;
    uint8_t tsresol;
    uint32_t options = total_length - IDB_FIXED - TRAILING_LENGTH;
    if (skip_options(options, &fcslen, &tsresol) != 0)
        fail("seek failed in the middle of an IDB");
    finish_block(IDB_TYPE, at, total_length, total_length - TRAILING_LENGTH,
                 "seek failed in the middle of an IDB");
    if (link_type != 0 && link_type != type)
        fail("capture file contains conflicting IDBs; can't work with that");
    if (!pcap_quiet)
        fprintf(stderr, "Found link type %d in capture file\n", type);
    take_link_type(type);
    link_type = type;
    int fcs = fcs_length;
    if (type == LINKTYPE_MTP2 && fcslen >= 0)
        fcs = stated_fcs_length(fcslen, at);
    interfaces.push_back({static_cast<uint8_t>(fcs), tsresol});
}

// The MTP-2 length indicator of a packet length: the length, at most 63.
static int length_indicator(uint32_t length)
{
    return length < 63 ? static_cast<int>(length) : 63;
}

// Describes the unit of a packet that has passed every check.
static inline int hand_out(Pcap_unit *unit, const uint8_t *epb, const uint8_t *data,
                           uint32_t captured, uint32_t original)
{
    uint32_t interface = field32(epb + 8);
    bool described = interface < interfaces.size();
    int fcs = described ? interfaces[interface].fcs : fcs_length;
    unit->tsresol = described ? interfaces[interface].tsresol : DEFAULT_TSRESOL;
    unit->timestamp = static_cast<uint64_t>(field32(epb + EPB_TIMESTAMP_HIGH)) << 32 |
                      field32(epb + EPB_TIMESTAMP_LOW);
    unit->number = ++packets_seen;
    // An MTP-2 packet shorter than its FCS is handed on as an empty unit, never as
    // the end of the capture.
    int kept = static_cast<int>(captured) - fcs;
    unit->data = data;
    unit->captured = static_cast<int>(captured);
    unit->header_length = header_length;
    unit->length = header_length + (kept > 0 ? kept : 0);
    unit->header[0] = 0x00;
    unit->header[1] = 0x01;
    unit->header[2] = static_cast<uint8_t>(length_indicator(original));
    return unit->length;
}

// The enhanced packet block at the current position when it lies whole in the buffer
// and passes every check of read_epb_in_place; false, with nothing used, otherwise.
static inline bool take_whole_epb(Pcap_unit *unit)
{
    size_t have = pcap_file.end - pcap_file.start;
    const uint8_t *epb = here();
    if (have < EPB_FIXED || field32(epb) != EPB_TYPE)
        return false;
    uint32_t total_length = field32(epb + 4);
    uint32_t captured = field32(epb + 20);
    uint32_t original = field32(epb + 24);
    if (captured != original || captured == 0 ||
        captured > static_cast<uint32_t>(PCAP_PACKET_BUFFER - header_length) ||
        total_length < EPB_FIXED + captured + TRAILING_LENGTH || total_length % 4 != 0 ||
        total_length > have || field32(epb + total_length - TRAILING_LENGTH) != total_length)
        return false;
    hand_out(unit, epb, epb + EPB_FIXED, captured, original);
    pcap_file.start += total_length;
    return true;
}

// The enhanced packet block at the current position, parsed where it lies.
static int read_epb_in_place(Pcap_unit *unit)
{
    uint64_t at = position();
    if (available(EPB_FIXED) < EPB_FIXED) {
        check_not_failed();
        use_up();
        return PCAP_END;
    }
    const uint8_t *epb = here();
    uint32_t total_length = field32(epb + 4);
    uint32_t captured = field32(epb + 20);
    uint32_t original = field32(epb + 24);
    if (captured != original)
        fail("PCAP file contains truncated packets");
    if (captured > static_cast<uint32_t>(PCAP_PACKET_BUFFER - header_length))
        fail("PCAP file contains unexpectedly long packets");
    size_t whole = EPB_FIXED + captured;
    if (captured == 0 || available(whole) < whole) {
        fail("PCAP file ended mid-packet");
    }
    check_total(EPB_TYPE, at, total_length, static_cast<uint32_t>(whole));
    epb = here();  // the buffer may have moved to make the whole packet available
    const uint8_t *data = epb + EPB_FIXED;
    if (total_length <= pcap_file.end - pcap_file.start) {
        check_closing_total(EPB_TYPE, at, total_length, here() + total_length - TRAILING_LENGTH);
        pcap_file.start += total_length;
        return hand_out(unit, epb, data, captured, original);
    }
    // The rest of the block is not in the buffer: skipping it reads the file.
    memcpy(set_aside, data, captured);
    hand_out(unit, epb, set_aside, captured, original);
    pcap_file.start += whole;
    finish_block(EPB_TYPE, at, total_length, static_cast<uint32_t>(whole), "seek failed");
    return unit->length;
}

// The unit at the start of `buffer`: the header bytes, then the whole packet as
// captured (an FCS is there, not counted).
static void copy_unit(uint8_t *buffer, const Pcap_unit &unit)
{
    memcpy(buffer, unit.header, MTP3_HEADER);
    memcpy(buffer + unit.header_length, unit.data, static_cast<size_t>(unit.captured));
}

// The next signal unit where it lies, and its length (0 or more), or PCAP_END.
static int next_pcap_unit(Pcap_unit *unit)
{
    for (;;) {
        if (available(BLOCK_START) < BLOCK_START) {
            check_not_failed();
            return PCAP_END;
        }
        // The block start stays unread: each block is read from its beginning.
        const uint8_t *start = here();
        uint32_t type = field32(start);
        if (type == EPB_TYPE) {
            return read_epb_in_place(unit);
        } else if (type == IDB_TYPE) {
            read_idb();
        } else if (type == SHB_TYPE) {
            if (!read_later_section_header())
                return PCAP_END;
        } else {
            if (type == PB_TYPE || type == SPB_TYPE)
                packets_seen++;
            uint64_t at = position();
            uint32_t total_length = field32(start + 4);
            pcap_file.start += BLOCK_START;
            skip_rest(type, at, total_length, BLOCK_START, "PCAP file seek failed");
        }
    }
}

int next_pcap_units(Pcap_unit *units, int room)
{
    int n = 0;
    while (n < room && take_whole_epb(&units[n]))
        n++;
    if (n > 0)
        return n;
    return next_pcap_unit(&units[0]) == PCAP_END ? 0 : 1;
}

int read_packet_from_pcap(uint8_t *buffer)
{
    Pcap_unit unit;
    int n = next_pcap_unit(&unit);
    if (n != PCAP_END)
        copy_unit(buffer, unit);
    return n;
}

uint64_t pcap_packets_seen(void)
{
    return packets_seen;
}

int64_t pcap_unit_time_ns(const Pcap_unit &unit)
{
    using wide = unsigned __int128;
    constexpr wide NS_PER_SECOND = 1000000000;
    int power = unit.tsresol & ~TSRESOL_POWER_OF_2;
    wide ns;
    if (unit.tsresol & TSRESOL_POWER_OF_2) {
        ns = (wide{unit.timestamp} * NS_PER_SECOND) >> power;
    } else {
        wide scale = 1;
        for (int i = 0; i < (power < 9 ? 9 - power : power - 9) && scale <= UINT64_MAX; i++)
            scale *= 10;
        ns = power <= 9 ? wide{unit.timestamp} * scale : wide{unit.timestamp} / scale;
    }
    return ns > static_cast<wide>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(ns);
}
