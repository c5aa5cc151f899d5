// SPDX-License-Identifier: BSD-2-Clause
// The replay's pcapng reader over small crafted files: the signal units it hands out,
// the lines it prints, and every way it refuses a file. Each file is read in a child
// process, since the reader keeps one state per process and ends it through die.
#include "child_process.h"
#include "pcapng_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

const std::string PAUSE = "Press ^c (or wait 30 seconds)\n";
const std::string FOUND_140 = "Found link type 140 in capture file\n";
const std::string FOUND_141 = "Found link type 141 in capture file\n";

// The byte order the builders below write their fields in: little-endian (this
// machine's) unless a file is built inside other_order.
bool big_endian_fields = false;

void put16(Bytes &b, uint32_t v)
{
    uint8_t low = v & 0xFF, high = (v >> 8) & 0xFF;
    b.push_back(big_endian_fields ? high : low);
    b.push_back(big_endian_fields ? low : high);
}

void put32(Bytes &b, uint32_t v)
{
    put16(b, big_endian_fields ? v >> 16 : v & 0xFFFF);
    put16(b, big_endian_fields ? v & 0xFFFF : v >> 16);
}

// The blocks that `build` returns, with every field in the other byte order.
template <typename Build>
Bytes other_order(Build build)
{
    big_endian_fields = true;
    Bytes b = build();
    big_endian_fields = false;
    return b;
}

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A block: type, total length, the body padded to 4 bytes, the total length again.
// `total` replaces the right total length in the first word when given.
Bytes block(uint32_t type, Bytes body, long total = -1)
{
    body.resize((body.size() + 3) / 4 * 4, 0);
    uint32_t length = static_cast<uint32_t>(body.size() + 12);
    Bytes b;
    put32(b, type);
    put32(b, total < 0 ? length : static_cast<uint32_t>(total));
    b = b + body;
    put32(b, length);
    return b;
}

Bytes shb(uint16_t major = 1, uint16_t minor = 0, uint32_t magic = 0x1A2B3C4D)
{
    Bytes body;
    put32(body, magic);
    put16(body, major);
    put16(body, minor);
    put32(body, 0xFFFFFFFF);  // section length: not given
    put32(body, 0xFFFFFFFF);
    return block(0x0A0D0D0A, body);
}

// One option of a block: code, length, the value padded to 4 bytes.
Bytes option(uint16_t code, Bytes value)
{
    Bytes b;
    put16(b, code);
    put16(b, static_cast<uint32_t>(value.size()));
    value.resize((value.size() + 3) / 4 * 4, 0);
    return b + value;
}

const Bytes END_OF_OPTIONS = option(0, {});

// The interface option that gives the length of the FCS.
Bytes fcslen(uint8_t length)
{
    return option(13, {length});
}

Bytes idb(uint16_t link_type, long total = -1, const Bytes &options = {})
{
    Bytes body;
    put16(body, link_type);
    put16(body, 0);
    put32(body, 65535);
    return block(1, body + options, total);
}

Bytes idb_with(uint16_t link_type, const Bytes &options)
{
    return idb(link_type, -1, options);
}

// An enhanced packet block; `options` go after the padded data.
Bytes epb(const Bytes &data, Bytes options = {}, long captured = -1, long total = -1,
          uint32_t interface = 0, uint64_t timestamp = 0x0006123456789ABC)
{
    Bytes body;
    put32(body, interface);
    put32(body, static_cast<uint32_t>(timestamp >> 32));
    put32(body, static_cast<uint32_t>(timestamp));
    put32(body,
          captured < 0 ? static_cast<uint32_t>(data.size()) : static_cast<uint32_t>(captured));
    put32(body, static_cast<uint32_t>(data.size()));
    Bytes padded = data;
    padded.resize((padded.size() + 3) / 4 * 4, 0);
    return block(6, body + padded + options, total);
}

// n bytes counting up from `first`.
Bytes counting(size_t n, uint8_t first = 0x10)
{
    Bytes b(n);
    for (size_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(first + i);
    return b;
}

// The block with another total length in its first word.
Bytes with_total(Bytes b, uint32_t total)
{
    for (int i = 0; i < 4; i++)
        b[4 + i] = static_cast<uint8_t>(total >> (8 * i));
    return b;
}

// The block with another closing total length, in the builders' byte order.
Bytes with_closing_total(Bytes b, uint32_t total)
{
    Bytes word;
    put32(word, total);
    std::copy(word.begin(), word.end(), b.end() - 4);
    return b;
}

Bytes cut(const Bytes &b, size_t length)
{
    return Bytes(b.begin(), b.begin() + static_cast<long>(length));
}

std::string hex(const Bytes &b)
{
    std::string s;
    char two[3];
    for (uint8_t v : b) {
        snprintf(two, sizeof two, "%02x", v);
        s += two;
    }
    return s + "\n";
}

Bytes mtp3_header(uint8_t li)
{
    return {0x00, 0x01, li};
}

struct Temp_capture {
    std::string path;
    explicit Temp_capture(const Bytes &contents)
    {
        char name[] = "/tmp/pcapng_reader_test_XXXXXX";
        int fd = mkstemp(name);
        EXPECT_EQ(write(fd, contents.data(), contents.size()),
                  static_cast<ssize_t>(contents.size()));
        close(fd);
        path = name;
    }
    ~Temp_capture() { unlink(path.c_str()); }
};

// Every unit the reader hands out, one hex line each, then "end". Each line is out
// before the reader goes on, since die's pause is interrupted.
void print_every_unit(void)
{
    uint8_t buffer[PCAP_PACKET_BUFFER];
    int n;
    while ((n = read_packet_from_pcap(buffer)) != PCAP_END) {
        fputs(hex(Bytes(buffer, buffer + n)).c_str(), stdout);
        fflush(stdout);
    }
    puts("end");
    fflush(stdout);
}

Child_outcome read_capture(const std::string &path, int fcs_absent)
{
    return run_in_child([&] {
        no_fcs = fcs_absent;
        open_pcap_file(path.c_str());
        print_every_unit();
    });
}

Child_outcome read_bytes(const Bytes &file, int fcs_absent = 0)
{
    Temp_capture capture(file);
    return read_capture(capture.path, fcs_absent);
}

const Bytes MSU = counting(20);  // an MTP-2 signal unit with its FCS
const Bytes MSU_2 = counting(9, 0x80);

// The line when an interface block's if_fcslen decides otherwise than -f.
const std::string NO_FCS = "the capture's interface block says its MTP-2 packets carry no FCS "
                           "(if_fcslen 0): they are sent whole, as with -f\n";
std::string fcs_taken_off(int fcslen)
{
    return "the capture's interface block says its MTP-2 packets end with a 2-byte FCS "
           "(if_fcslen " +
           std::to_string(fcslen) + "): it is taken off, whatever -f says\n";
}

// The offset of what follows `before` in a file.
std::string offset_after(const Bytes &before)
{
    return std::to_string(before.size());
}

}  // namespace

// Files the reader reads to the end: the units, in order, then the end of the capture.
TEST(PcapngReader, HandsOutOneUnitPerPacket)
{
    struct Case {
        const char *name;
        Bytes file;
        int no_fcs;
        std::string units;  // the hex lines of the units
        std::string lines;  // what the reader prints on the error stream
    } cases[] = {
        {"MTP-2: the FCS is not counted", shb() + idb(140) + epb(MSU) + epb(MSU_2), 0,
         hex(cut(MSU, 18)) + hex(cut(MSU_2, 7)), FOUND_140},
        {"MTP-2 with -f: whole packets", shb() + idb(140) + epb(MSU), 1, hex(MSU), FOUND_140},
        {"MTP-3: header with the length indicator", shb() + idb(141) + epb(counting(20)), 0,
         hex(mtp3_header(20) + counting(20)), FOUND_141},
        {"MTP-3: the length indicator stops at 63", shb() + idb(141) + epb(counting(70)), 0,
         hex(mtp3_header(63) + counting(70)), FOUND_141},
        {"MTP-3: -f changes nothing", shb() + idb(141) + epb(counting(10)), 1,
         hex(mtp3_header(10) + counting(10)), FOUND_141},
        {"MTP-3 of 297 bytes fills the buffer", shb() + idb(141) + epb(counting(297)), 0,
         hex(mtp3_header(63) + counting(297)), FOUND_141},
        {"MTP-2 of 300 bytes fills the buffer", shb() + idb(140) + epb(counting(300)), 1,
         hex(counting(300)), FOUND_140},
        {"one interface block per channel",
         shb() + idb(140) + idb(140) + epb(MSU) + idb(140) + epb(MSU_2), 0,
         hex(cut(MSU, 18)) + hex(cut(MSU_2, 7)), FOUND_140 + FOUND_140 + FOUND_140},
        {"a packet before any interface block is handed on as captured",
         shb() + epb(MSU) + idb(140) + epb(MSU), 0, hex(MSU) + hex(cut(MSU, 18)), FOUND_140},
        {"simple packet, name, statistics, custom blocks and a second section are skipped",
         shb() + idb(140) + block(3, counting(12)) + epb(MSU) + block(4, counting(8)) +
             block(5, counting(16)) + block(0x40000BAD, counting(5)) + shb() + epb(MSU_2),
         0, hex(cut(MSU, 18)) + hex(cut(MSU_2, 7)), FOUND_140},
        {"options and padding are skipped",
         shb() + idb(140) + epb(counting(5), counting(8)) + epb(MSU), 0,
         hex(cut(counting(5), 3)) + hex(cut(MSU, 18)), FOUND_140},
        {"MTP-2 packets no longer than the FCS are empty units, not the end",
         shb() + idb(140) + epb(counting(2)) + epb(counting(1)) + epb(MSU), 0,
         "\n\n" + hex(cut(MSU, 18)), FOUND_140},
        {"no packets", shb() + idb(140), 0, "", FOUND_140},
        {"a second section in the other byte order is read in its own",
         shb() + idb(140) + epb(MSU) + other_order([] {
             return shb() + idb(140) + epb(MSU_2) + block(5, counting(8)) + epb(MSU);
         }),
         0, hex(cut(MSU, 18)) + hex(cut(MSU_2, 7)) + hex(cut(MSU, 18)), FOUND_140 + FOUND_140},
        {"sections in turn in either byte order",
         shb() + idb(141) + other_order([] { return shb() + idb(141) + epb(counting(5)); }) +
             shb() + idb(141) + epb(counting(6)),
         0, hex(mtp3_header(5) + counting(5)) + hex(mtp3_header(6) + counting(6)),
         FOUND_141 + FOUND_141 + FOUND_141},
        {"if_fcslen 0: MTP-2 packets are handed on whole",
         shb() + idb_with(140, fcslen(0) + END_OF_OPTIONS) + epb(MSU) + epb(MSU_2), 0,
         hex(MSU) + hex(MSU_2), FOUND_140 + NO_FCS},
        {"if_fcslen 0 and -f agree: no line", shb() + idb_with(140, fcslen(0)) + epb(MSU), 1,
         hex(MSU), FOUND_140},
        {"if_fcslen 2 against -f: the FCS is taken off",
         shb() + idb_with(140, fcslen(2)) + epb(MSU), 1, hex(cut(MSU, 18)),
         FOUND_140 + fcs_taken_off(2)},
        {"if_fcslen 16, counted in bits", shb() + idb_with(140, fcslen(16)) + epb(MSU), 0,
         hex(cut(MSU, 18)), FOUND_140},
        {"if_fcslen after other options",
         shb() +
             idb_with(140, option(2, {'l', 'o', 'o', 'p', '1'}) + option(9, {6}) + fcslen(0) +
                               END_OF_OPTIONS) +
             epb(MSU),
         0, hex(MSU), FOUND_140 + NO_FCS},
        {"options after the end of options are not read",
         shb() + idb_with(140, END_OF_OPTIONS + fcslen(0)) + epb(MSU), 0, hex(cut(MSU, 18)),
         FOUND_140},
        {"an option whose value would be past its block is not read",
         shb() + idb_with(140, cut(fcslen(0), 4)) + epb(MSU), 0, hex(cut(MSU, 18)), FOUND_140},
        {"each packet as its own interface block says; the line once",
         shb() + idb(140) + idb_with(140, fcslen(0)) + idb_with(140, fcslen(0)) +
             epb(MSU, {}, -1, -1, 0) + epb(MSU, {}, -1, -1, 1) + epb(MSU_2, {}, -1, -1, 2) +
             epb(MSU_2, {}, -1, -1, 3),
         0, hex(cut(MSU, 18)) + hex(MSU) + hex(MSU_2) + hex(cut(MSU_2, 7)),
         FOUND_140 + FOUND_140 + NO_FCS + FOUND_140},
        {"a second section's interfaces are its own",
         shb() + idb_with(140, fcslen(0)) + epb(MSU) + shb() + idb(140) + epb(MSU), 0,
         hex(MSU) + hex(cut(MSU, 18)), FOUND_140 + NO_FCS + FOUND_140},
        {"if_fcslen in the other byte order",
         shb() + other_order([] { return shb() + idb_with(140, fcslen(0)) + epb(MSU); }), 0,
         hex(MSU), FOUND_140 + NO_FCS},
        {"MTP-3: if_fcslen changes nothing", shb() + idb_with(141, fcslen(2)) + epb(counting(10)),
         0, hex(mtp3_header(10) + counting(10)), FOUND_141},
        {"a packet block longer than the reader's buffer",
         shb() + idb(140) + epb(MSU, Bytes(300000, 0xEE)) + epb(MSU_2), 0,
         hex(cut(MSU, 18)) + hex(cut(MSU_2, 7)), FOUND_140},
        {"the end inside a block start", shb() + idb(140) + epb(MSU) + cut(epb(MSU), 5), 0,
         hex(cut(MSU, 18)), FOUND_140},
        {"the end inside a packet block's fixed part",
         shb() + idb(140) + epb(MSU) + cut(epb(MSU), 27), 0, hex(cut(MSU, 18)), FOUND_140},
    };
    for (const Case &c : cases) {
        Child_outcome child = read_bytes(c.file, c.no_fcs);
        EXPECT_TRUE(child.exited && child.exit_status == 0) << c.name << "\n" << child.err;
        EXPECT_EQ(child.out, c.units + "end\n") << c.name;
        EXPECT_EQ(child.err, c.lines) << c.name;
    }
}

// Files the reader refuses: the units handed out before, then die's message.
TEST(PcapngReader, RefusesWhatItCannotRead)
{
    const std::string classic = "File looks like it's in classic PCAP format.\n"
                                "Convert it with 'tshark -r classic.pcap -w modern.pcap'\n";
    const std::string endianness = "PCAP file endianness different from this machine\n"
                                   "Use Wireshark or tshark or editcap to convert it.\n";
    Bytes big_endian_shb = shb();
    std::swap(big_endian_shb[8], big_endian_shb[11]);  // 1A 2B 3C 4D, the other order
    std::swap(big_endian_shb[9], big_endian_shb[10]);
    auto first_word = [](uint32_t word) {
        Bytes b;
        put32(b, word);
        return b + Bytes(20, 0);
    };
    // The block of `type` after `before` gives a total length of `total`, and `what`.
    auto damaged = [](const char *type, const Bytes &before, unsigned total,
                      const std::string &what) {
        return std::string("PCAP file is damaged: the block of type ") + type + " at offset " +
               offset_after(before) + " gives a total length of " + std::to_string(total) + ", " +
               what;
    };
    auto too_short = [](unsigned read) {
        return "less than the " + std::to_string(read) +
               " bytes already read of it and its closing total length";
    };
    const std::string not_4 = "not a multiple of 4";
    auto at_its_end = [](unsigned closing) {
        return "but " + std::to_string(closing) + " at its end";
    };
    auto ends_into_it = [](unsigned bytes) {
        return "but the file ends " + std::to_string(bytes) + " bytes into it";
    };
    // A file's first packet, and the damaged block after it.
    const Bytes head = shb() + idb(140) + epb(MSU);
    const std::string sent = hex(cut(MSU, 18));
    const Bytes other_head = head + other_order([] { return shb() + idb(140); });
    struct Case {
        const char *name;
        Bytes file;
        std::string units;
        std::string message;
    } cases[] = {
        {"shorter than a section header", cut(shb(), 23), "", "short read from PCAP file"},
        {"classic pcap", first_word(0xA1B2C3D4), "", classic},
        {"classic pcap, other byte order", first_word(0xD4C3B2A1), "", classic},
        {"classic pcap with nanoseconds", first_word(0xA1B23C4D), "",
         "this doesn't look like a PCAP-ng file"},
        {"not a capture", Bytes(40, 'x'), "", "this doesn't look like a PCAP-ng file"},
        {"the other byte order", big_endian_shb + idb(140), "", endianness},
        {"version 1.2", shb(1, 2), "", "PCAP file version is too new; more than 1.0"},
        {"version 2.0", shb(2, 0), "", "PCAP file version is too new; more than 1.0"},
        {"version 0.9", shb(0, 9), "", "PCAP file version is too new; more than 1.0"},
        {"a section header of total length 0", with_total(shb(), 0), "",
         damaged("0x0A0D0D0A", {}, 0, too_short(24))},
        {"the end inside an interface block", shb() + cut(idb(140), 12), "",
         "read failed in the middle of an IDB"},
        {"an interface block of total length 0", shb() + idb(140, 0), "",
         damaged("0x00000001", shb(), 0, too_short(16))},
        {"another block of total length 0", shb() + idb(140) + block(5, counting(4), 0), "",
         damaged("0x00000005", shb() + idb(140), 0, too_short(8))},
        {"a packet block shorter than its packet", shb() + idb(140) + epb(MSU, {}, -1, 40), "",
         damaged("0x00000006", shb() + idb(140), 40, too_short(48))},
        {"a packet block with no room for its closing total length",
         shb() + idb(140) + epb(MSU, {}, -1, 48), "",
         damaged("0x00000006", shb() + idb(140), 48, too_short(48))},
        {"a packet block's total length no multiple of 4", head + epb(MSU_2, {}, -1, 46) + epb(MSU),
         sent, damaged("0x00000006", head, 46, not_4)},
        {"an interface block's total length no multiple of 4", head + idb(140, 22) + epb(MSU), sent,
         damaged("0x00000001", head, 22, not_4)},
        {"another block's total length no multiple of 4",
         head + block(5, counting(8), 22) + epb(MSU), sent, damaged("0x00000005", head, 22, not_4)},
        {"a section header's total length no multiple of 4", with_total(shb(), 30), "",
         damaged("0x0A0D0D0A", {}, 30, not_4)},
        {"a total length no multiple of 4, in the other byte order",
         head + other_order([] { return shb() + idb(140) + epb(MSU_2, {}, -1, 46) + epb(MSU); }),
         sent, damaged("0x00000006", other_head, 46, not_4)},
        {"a packet block's closing total length differs",
         head + with_closing_total(epb(MSU_2), 48) + epb(MSU), sent,
         damaged("0x00000006", head, 44, at_its_end(48))},
        {"the closing total length of a packet block longer than the reader's buffer",
         head + with_closing_total(epb(MSU_2, Bytes(300000, 0xEE)), 44) + epb(MSU), sent,
         damaged("0x00000006", head, 300044, at_its_end(44))},
        {"an interface block's closing total length differs",
         head + with_closing_total(idb(140), 16) + epb(MSU), sent,
         damaged("0x00000001", head, 20, at_its_end(16))},
        {"another block's closing total length differs",
         head + with_closing_total(block(5, counting(8)), 24) + epb(MSU), sent,
         damaged("0x00000005", head, 20, at_its_end(24))},
        {"a section header's closing total length differs",
         with_closing_total(shb(), 24) + idb(140) + epb(MSU), "",
         damaged("0x0A0D0D0A", {}, 28, at_its_end(24))},
        {"a closing total length differs, in the other byte order",
         head + other_order([] {
             return shb() + idb(140) + with_closing_total(epb(MSU_2), 48) + epb(MSU);
         }),
         sent, damaged("0x00000006", other_head, 44, at_its_end(48))},
        {"a last packet block that runs past the end", head + epb(MSU_2, {}, -1, 200), sent,
         damaged("0x00000006", head, 200, ends_into_it(44))},
        {"the end inside a packet block's closing total length", head + cut(epb(MSU_2), 42), sent,
         damaged("0x00000006", head, 44, ends_into_it(42))},
        {"the end inside a packet block longer than the reader's buffer",
         head + cut(epb(MSU_2, Bytes(300000, 0xEE)), 290000), sent,
         damaged("0x00000006", head, 300044, ends_into_it(290000))},
        {"the end inside an interface block's options",
         head + cut(idb_with(140, fcslen(0) + END_OF_OPTIONS), 22), sent,
         damaged("0x00000001", head, 32, ends_into_it(22))},
        {"the end inside another block", head + cut(block(5, counting(8)), 12), sent,
         damaged("0x00000005", head, 20, ends_into_it(12))},
        {"the section header's options reach past the end", with_total(shb(), 200), "",
         damaged("0x0A0D0D0A", {}, 200, ends_into_it(28))},
        {"the end inside a later section header", head + cut(shb(), 26), sent,
         damaged("0x0A0D0D0A", head, 28, ends_into_it(26))},
        {"a block that runs past the end, in the other byte order",
         head + other_order([] { return shb() + idb(140) + epb(MSU_2, {}, -1, 200); }), sent,
         damaged("0x00000006", other_head, 200, ends_into_it(44))},
        {"conflicting interface blocks", shb() + idb(140) + epb(MSU) + idb(141) + epb(MSU),
         hex(cut(MSU, 18)), "capture file contains conflicting IDBs; can't work with that"},
        {"a LAPD capture", shb() + idb(203), "",
         "capture file has link type 203; only 140 (MTP-2) and 141 (MTP-3) can be sent.\n"
         "If it holds MTP-2 or MTP-3 packets all the same, set its link type with "
         "'editcap -T mtp2' or 'editcap -T mtp3'."},
        {"a truncated packet", shb() + idb(140) + epb(MSU, {}, 12), "",
         "PCAP file contains truncated packets"},
        {"MTP-3 of 298 bytes", shb() + idb(141) + epb(counting(298)), "",
         "PCAP file contains unexpectedly long packets"},
        {"MTP-2 of 301 bytes", shb() + idb(140) + epb(counting(301)), "",
         "PCAP file contains unexpectedly long packets"},
        {"a packet of 0 bytes", shb() + idb(140) + epb({}), "", "PCAP file ended mid-packet"},
        {"a second section without a byte-order magic",
         shb() + idb(140) + epb(MSU) + shb(1, 0, 0x12345678) + epb(MSU), hex(cut(MSU, 18)),
         "PCAP file is damaged: the section header block at offset " +
             offset_after(shb() + idb(140) + epb(MSU)) + " has no byte-order magic"},
        {"a second section of version 2.0", shb() + idb(140) + epb(MSU) + shb(2, 0) + epb(MSU),
         hex(cut(MSU, 18)), "PCAP file version is too new; more than 1.0"},
        {"a second section in the other byte order, of version 1.2",
         shb() + other_order([] { return shb(1, 2) + idb(140) + epb(MSU); }), "",
         "PCAP file version is too new; more than 1.0"},
        {"an FCS length MTP-2 does not have",
         shb() + idb(140) + epb(MSU) + idb_with(140, fcslen(4)) + epb(MSU), hex(cut(MSU, 18)),
         "capture file's interface block at offset " + offset_after(shb() + idb(140) + epb(MSU)) +
             " gives an FCS length (if_fcslen) of 4; an MTP-2 packet ends with a 2-byte FCS "
             "(if_fcslen 2, or 16 counted in bits) or has none (0)"},
        {"the end inside a packet", shb() + idb(140) + epb(MSU) + cut(epb(MSU), 40),
         hex(cut(MSU, 18)), "PCAP file ended mid-packet"},
    };
    for (const Case &c : cases) {
        Child_outcome child = read_bytes(c.file);
        EXPECT_TRUE(child.paused_in_die) << c.name << "\n" << child.err;
        EXPECT_EQ(child.out, c.units) << c.name;
        const std::string tail = c.message + "\n" + PAUSE;
        EXPECT_TRUE(child.err.size() >= tail.size() &&
                    child.err.compare(child.err.size() - tail.size(), tail.size(), tail) == 0)
            << c.name << "\n"
            << child.err;
    }
}

// Each unit's number counts every packet block of the file from 1, skipped ones too;
// its time is its timestamp in the unit its interface's if_tsresol gives (a power of 10,
// or of 2 under the top bit; microseconds by default), in nanoseconds.
TEST(PcapngReader, NumbersAndTimesEachPacket)
{
    Bytes file = shb() + idb(140) + idb_with(140, option(9, {3})) +
                 idb_with(140, option(9, {0x80 | 10})) +
                 idb_with(140, option(9, {12}) + END_OF_OPTIONS) + epb(MSU) +
                 epb(MSU, {}, -1, -1, 1, 1500) + block(3, counting(12)) + block(2, counting(20)) +
                 epb(MSU, Bytes(300000, 0xEE), -1, -1, 2, 3 * 1024 + 512) +
                 epb(MSU, {}, -1, -1, 3, 5000000) + epb(MSU, {}, -1, -1, 0, 0xFFFFFFFFFFFFFFFF) +
                 other_order([] {
                     return shb() + idb_with(140, option(9, {9})) + epb(MSU, {}, -1, -1, 0, 42) +
                            block(3, counting(4));
                 });
    Temp_capture capture(file);
    Child_outcome child = run_in_child([&] {
        pcap_quiet = 1;
        open_pcap_file(capture.path.c_str());
        Pcap_unit units[4];
        int n;
        while ((n = next_pcap_units(units, 4)) > 0)
            for (int i = 0; i < n; i++)
                printf("%llu %lld\n", static_cast<unsigned long long>(units[i].number),
                       static_cast<long long>(pcap_unit_time_ns(units[i])));
        printf("%llu seen\n", static_cast<unsigned long long>(pcap_packets_seen()));
    });
    EXPECT_TRUE(child.exited && child.exit_status == 0) << child.err;
    EXPECT_EQ(child.out, "1 1708865858607804000\n"
                         "2 1500000000\n"
                         "5 3500000000\n"
                         "6 5000\n"
                         "7 9223372036854775807\n"
                         "8 42\n"
                         "9 seen\n");
    EXPECT_EQ(child.err, "") << "pcap_quiet keeps the reader's notes off the error stream";
}

TEST(PcapngReader, MissingFile)
{
    Child_outcome child = read_capture("/nonexistent/capture.pcapng", 0);
    EXPECT_TRUE(child.paused_in_die);
    EXPECT_EQ(child.err, "unable to open the given .pcap file\n" + PAUSE);
}

// Read from a pipe, the reader tells its caller before every read that may wait, and
// only then reads: here the caller writes the next block into the pipe each time it is
// told. A reader that read first would wait for ever.
TEST(PcapngReader, TellsItsCallerBeforeEachReadThatMayWait)
{
    static std::vector<Bytes> blocks;
    blocks = {shb(), idb(141), epb(counting(20)), block(3, counting(300)), epb(counting(30))};
    static int pipe_ends[2];
    Child_outcome child = run_in_child(
        [] {
            if (pipe(pipe_ends) != 0)
                abort();
            pcap_before_wait = [] {
                static size_t next = 0;
                fputs("before wait\n", stdout);
                if (next < blocks.size()) {
                    const Bytes &b = blocks[next++];
                    if (write(pipe_ends[1], b.data(), b.size()) != static_cast<ssize_t>(b.size()))
                        abort();
                } else {
                    close(pipe_ends[1]);
                }
            };
            open_pcap_file(("/dev/fd/" + std::to_string(pipe_ends[0])).c_str());
            print_every_unit();
        },
        10);
    ASSERT_FALSE(child.timed_out) << "the reader waited before telling its caller";
    EXPECT_EQ(child.out, "before wait\nbefore wait\nbefore wait\n" +
                             hex(mtp3_header(20) + counting(20)) + "before wait\nbefore wait\n" +
                             hex(mtp3_header(30) + counting(30)) + "before wait\nend\n");
}
