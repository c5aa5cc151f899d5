// The pcapng reader (see pcapng_reader.h). The file is read through a buffer of its
// own, so that skipping a block works on pipes as well as on files, and so that the
// caller hears (pcap_before_wait) exactly when the reader goes back to the file.

#include "pcapng_reader.h"

#include "platform.h"
#include "vexa_api.h"

#include <cstdio>
#include <cstring>

// Section header block: the first 24 bytes of the file are read.
//   0 block type 0x0A0D0D0A, 4 total length, 8 byte-order magic 0x1A2B3C4D,
//   12 major version (1), 14 minor version (0), 16 section length (ignored)
constexpr uint32_t SHB_TYPE = 0x0A0D0D0A;
constexpr uint32_t BYTE_ORDER_MAGIC = 0x1A2B3C4D;
constexpr int SHB_FIXED = 24;

// Classic pcap files begin with this magic, in one byte order or the other.
constexpr uint32_t CLASSIC_MAGIC = 0xA1B2C3D4;
constexpr uint32_t CLASSIC_MAGIC_SWAPPED = 0xD4C3B2A1;

// Every later block begins with its type and its total length.
constexpr int BLOCK_START = 8;

// Interface description block: 0 type (1), 4 total length, 8 link type (16 bits),
// 10 reserved, 12 snapshot length; the options after these 16 bytes are skipped.
constexpr uint32_t IDB_TYPE = 1;
constexpr int IDB_FIXED = 16;
constexpr uint16_t LINKTYPE_MTP2 = 140;
constexpr uint16_t LINKTYPE_MTP3 = 141;

// Enhanced packet block: 0 type (6), 4 total length, 8 interface, 12 and 16 the
// timestamp, 20 captured length, 24 original length, 28 the packet data; padding
// and options after the data are skipped.
constexpr uint32_t EPB_TYPE = 6;
constexpr int EPB_FIXED = 28;

// The three MTP-2 header bytes put in front of an MTP-3 packet.
constexpr int MTP3_HEADER = 3;

int no_fcs = 0;
void (*pcap_before_wait)(void) = nullptr;

static uint16_t link_type = 0;   // 0 until the first interface block
static int header_length = 0;    // MTP-2 header bytes put in front of each packet
static int fcs_length = 0;       // bytes at the end of each packet not handed on

// The capture file and the bytes read from it but not yet used: [start, end).
static struct {
    platform_handle handle = PLATFORM_NO_HANDLE;
    bool failed = false;         // a read of the file failed (not its end)
    size_t start = 0;
    size_t end = 0;
    uint8_t bytes[64 * 1024];
} pcap_file;

static uint32_t field32(const uint8_t *p)
{
    uint32_t value;
    memcpy(&value, p, sizeof value);   // the machine's own byte order
    return value;
}

static uint16_t field16(const uint8_t *p)
{
    uint16_t value;
    memcpy(&value, p, sizeof value);
    return value;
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

// Makes at least `wanted` bytes (at most the buffer's size) available unless the file
// ends or fails first; returns the bytes available.
static size_t available(size_t wanted)
{
    size_t have = pcap_file.end - pcap_file.start;
    if (have >= wanted || pcap_file.failed)
        return have;
    memmove(pcap_file.bytes, pcap_file.bytes + pcap_file.start, have);
    pcap_file.start = 0;
    pcap_file.end = have;
    let_caller_catch_up();
    while (pcap_file.end < wanted) {
        long got = platform_read(pcap_file.handle, pcap_file.bytes + pcap_file.end,
                                 sizeof pcap_file.bytes - pcap_file.end);
        if (got <= 0) {
            pcap_file.failed = got < 0;
            break;
        }
        pcap_file.end += static_cast<size_t>(got);
    }
    return pcap_file.end;
}

// Copies up to `length` bytes; returns how many there were.
static size_t take(uint8_t *out, size_t length)
{
    size_t n = available(length);
    if (n > length)
        n = length;
    memcpy(out, pcap_file.bytes + pcap_file.start, n);
    pcap_file.start += n;
    return n;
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

// Skips the rest of a block of which `already_read` bytes have been read. A total
// length below that would lead the reader back to a block it has read: refused.
static void skip_rest(uint32_t type, uint32_t total_length, uint32_t already_read,
                      const char *seek_message)
{
    if (total_length < already_read) {
        char message[200];
        snprintf(message, sizeof message,
                 "PCAP file is damaged: a block of type 0x%08X gives a total length of %u, "
                 "less than the %u bytes already read of it",
                 static_cast<unsigned>(type), static_cast<unsigned>(total_length),
                 static_cast<unsigned>(already_read));
        fail(message);
    }
    if (skip(total_length - already_read) != 0)
        fail(seek_message);
}

void checked_fread(uint8_t *buffer, int length)
{
    if (take(buffer, static_cast<size_t>(length)) != static_cast<size_t>(length))
        fail("short read from PCAP file");
}

void open_pcap_file(const char *path)
{
    pcap_file.handle = platform_open_file(path);
    if (pcap_file.handle == PLATFORM_NO_HANDLE)
        fail("unable to open the given .pcap file");
    uint8_t shb[SHB_FIXED];
    checked_fread(shb, SHB_FIXED);
    uint32_t type = field32(shb);
    if (type == CLASSIC_MAGIC || type == CLASSIC_MAGIC_SWAPPED)
        fail("File looks like it's in classic PCAP format.\n"
             "Convert it with 'tshark -r classic.pcap -w modern.pcap'\n");
    if (type != SHB_TYPE)
        fail("this doesn't look like a PCAP-ng file");
    if (field32(shb + 8) != BYTE_ORDER_MAGIC)
        fail("PCAP file endianness different from this machine\n"
             "Use Wireshark or tshark or editcap to convert it.\n");
    if (field16(shb + 12) != 1 || field16(shb + 14) != 0)
        fail("PCAP file version is too new; more than 1.0");
    skip_rest(type, field32(shb + 4), SHB_FIXED, "PCAP file seek failed");
}

void close_pcap_file(void)
{
    if (pcap_file.handle != PLATFORM_NO_HANDLE)
        platform_close(pcap_file.handle);
    pcap_file.handle = PLATFORM_NO_HANDLE;
    pcap_file.failed = false;
    pcap_file.start = pcap_file.end = 0;
    link_type = 0;
    header_length = fcs_length = 0;
}

// The header and FCS lengths that a link type implies; other link types end the run.
static void take_link_type(uint16_t type)
{
    if (type == LINKTYPE_MTP2) {
        header_length = 0;
        fcs_length = no_fcs ? 0 : 2;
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

void read_idb(void)
{
    uint8_t idb[IDB_FIXED];
    if (take(idb, IDB_FIXED) != IDB_FIXED)
        fail("read failed in the middle of an IDB");
    skip_rest(IDB_TYPE, field32(idb + 4), IDB_FIXED, "seek failed in the middle of an IDB");
    uint16_t type = field16(idb + 8);
    if (link_type != 0 && link_type != type)
        fail("capture file contains conflicting IDBs; can't work with that");
    fprintf(stderr, "Found link type %d in capture file\n", type);
    take_link_type(type);
    link_type = type;
}

int length_indicator(uint32_t length)
{
    return length < 63 ? static_cast<int>(length) : 63;
}

int read_epb(uint8_t *buffer)
{
    uint8_t epb[EPB_FIXED];
    if (take(epb, EPB_FIXED) != EPB_FIXED)
        return PCAP_END;
    uint32_t captured = field32(epb + 20);
    uint32_t original = field32(epb + 24);
    buffer[0] = 0x00;
    buffer[1] = 0x01;
    buffer[2] = static_cast<uint8_t>(length_indicator(original));
    if (captured != original)
        fail("PCAP file contains truncated packets");
    if (captured > static_cast<uint32_t>(PCAP_PACKET_BUFFER - header_length))
        fail("PCAP file contains unexpectedly long packets");
    if (captured == 0 || take(buffer + header_length, captured) != captured)
        fail("PCAP file ended mid-packet");
    skip_rest(EPB_TYPE, field32(epb + 4), EPB_FIXED + captured, "seek failed");
    // An MTP-2 packet shorter than its FCS is handed on as an empty unit, never as
    // the end of the capture.
    int length = static_cast<int>(captured) + header_length - fcs_length;
    return length > 0 ? length : 0;
}

int read_packet_from_pcap(uint8_t *buffer)
{
    for (;;) {
        if (available(BLOCK_START) < BLOCK_START)
            return PCAP_END;
        // The block start stays unread: each block is read from its beginning.
        const uint8_t *start = pcap_file.bytes + pcap_file.start;
        uint32_t type = field32(start);
        uint32_t total_length = field32(start + 4);
        if (type == IDB_TYPE) {
            read_idb();
        } else if (type == EPB_TYPE) {
            return read_epb(buffer);
        } else {
            pcap_file.start += BLOCK_START;
            skip_rest(type, total_length, BLOCK_START, "PCAP file seek failed");
        }
    }
}
