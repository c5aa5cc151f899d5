// SPDX-License-Identifier: BSD-2-Clause
// sigtap's capture files: exact bytes of every block as a file starts and of every
// record as the conversion writes it, the messages of failed writes, and files that
// tshark and libpcap read back.
#include "child_process.h"
#include "packet_reference.h"
#include "pcap_writer.h"
#include "signal_units.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using packet_reference::le16;
using packet_reference::le32;
using signal_units::Bytes;
using signal_units::convert_alone;
using signal_units::convert_units;
using signal_units::reference_packet;
using signal_units::signal_unit;

// A temporary file that the writers write through a real output handle.
struct Temp_file {
    std::string path;
    platform_handle handle;
    Temp_file()
    {
        char name[] = "/tmp/pcap_writer_test_XXXXXX";
        int fd = mkstemp(name);
        close(fd);
        path = name;
        handle = platform_create_file(name);
    }
    ~Temp_file() { unlink(path.c_str()); }
    off_t written_so_far() const { return lseek(static_cast<int>(handle), 0, SEEK_CUR); }
    Bytes close_and_read()
    {
        platform_close(handle);
        return packet_reference::file_bytes(path.c_str());
    }
};

void text(Bytes &b, const std::string &s, size_t padded_to)
{
    b.insert(b.end(), s.begin(), s.end());
    b.resize(b.size() + padded_to - s.size(), 0);
}

Channel channel(const char *span, std::vector<int> timeslots)
{
    Channel c = {span, {0}, static_cast<int>(timeslots.size())};
    for (size_t i = 0; i < timeslots.size(); i++)
        c.timeslots[i] = timeslots[i];
    return c;
}

std::string run(const std::string &command)
{
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    EXPECT_EQ(pclose(p), 0) << command;
    return out;
}

// The run's options for a capture of `channels` in `format` on `link_type`.
void capture_of(Output_format format, int link_type, const std::vector<Channel> &channels)
{
    options = {};
    options.format = format;
    options.link_type = link_type;
    for (const Channel &c : channels)
        options.channels[options.n_channels++] = c;
}

// The file a capture with the run's options starts with, before any packet.
Bytes file_start(int fcs_length = FCS_NOT_STATED)
{
    Temp_file f;
    static Packet_batch batch;
    batch_start_file(&batch, f.handle, &options, fcs_length);
    batch_flush(&batch);
    return f.close_and_read();
}

// A pcapng option: its code, its length, its value padded to 4 bytes.
void option(Bytes &b, uint32_t code, const std::string &value)
{
    le16(b, code);
    le16(b, static_cast<uint32_t>(value.size()));
    text(b, value, round_up_32_bit(static_cast<uint32_t>(value.size())));
}

// The section header block of `description`, written out from the file format.
Bytes section_header_block(const std::string &description, uint32_t total)
{
    Bytes b;
    le32(b, 0x0A0D0D0A);
    le32(b, total);
    le32(b, 0x1A2B3C4D);
    le16(b, 1);
    le16(b, 0);
    le32(b, 0xFFFFFFFF);
    le32(b, 0xFFFFFFFF);
    option(b, 4, description);
    le32(b, 0);  // the end of the options
    le32(b, total);
    return b;
}

// The interface description block named `name`, written out from the file format:
// time stamps in milliseconds (if_tsresol 3), and the packets' FCS length (if_fcslen)
// when `fcs_length` states one.
Bytes interface_description_block(const std::string &name, uint32_t total, int link_type,
                                  int fcs_length = FCS_NOT_STATED)
{
    Bytes b;
    le32(b, 1);
    le32(b, total);
    le16(b, static_cast<uint32_t>(link_type));
    le16(b, 0);
    le32(b, 4200);
    option(b, 2, name);
    option(b, 9, "\3");
    if (fcs_length != FCS_NOT_STATED)
        option(b, 13, std::string(1, static_cast<char>(fcs_length)));
    le32(b, 0);
    le32(b, total);
    return b;
}

Bytes classic_global_header(int link_type)
{
    Bytes b;
    le32(b, 0xA1B2C3D4);
    le16(b, 2);
    le16(b, 4);
    le32(b, 0);
    le32(b, 0);
    le32(b, 65535);
    le32(b, static_cast<uint32_t>(link_type));
    return b;
}

Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A raw signal unit whose packet is `data`.
Bytes raw_unit(int tag, uint64_t ms, const Bytes &data)
{
    Bytes su = signal_unit(10 + static_cast<int>(data.size()), tag, ms);
    std::copy(data.begin(), data.end(), su.begin() + 10);
    return su;
}

}  // namespace

TEST(PcapWriter, RoundUp)
{
    for (auto [n, r] : {std::pair{0u, 0u}, {1u, 4u}, {4u, 4u}, {5u, 8u}, {13u, 16u}})
        EXPECT_EQ(round_up_32_bit(n), r) << n;
}

TEST(PcapWriter, SectionHeaderBlock)
{
    struct Case {
        const char *description;
        uint32_t total;
    } cases[] = {{"sigtap (M 1.2", 52}, {"sigtap (M 12", 48}};
    for (const Case &c : cases) {
        snprintf(hw_description, sizeof hw_description, "%s", c.description);
        capture_of(FORMAT_PCAPNG, 140, {});
        EXPECT_EQ(file_start(), section_header_block(c.description, c.total)) << c.description;
    }
}

TEST(PcapWriter, InterfaceDescriptionBlocks)
{
    const std::string name_of_31 = "sdh1:hop1_1_and_a_longer_tail_x";
    ASSERT_EQ(name_of_31.size(), 31u);
    struct Case {
        std::vector<Channel> channels;
        std::vector<std::pair<std::string, uint32_t>> blocks;  // name and total length
    } cases[] = {
        {{channel("1A", {16})}, {{"1A:16", 44}}},
        {{channel("sdh1:hop1_1", {})}, {{"sdh1:hop1_1", 48}}},
        {{channel("1A", {1, 2, 3, 31})}, {{"1A:1", 40}}},
        {{channel(name_of_31.c_str(), {})}, {{name_of_31, 68}}},
        {{channel("1A", {16}), channel("sdh1:hop1_1", {}), channel("2B", {1, 2})},
         {{"1A:16", 44}, {"sdh1:hop1_1", 48}, {"2B:1", 40}}},
    };
    snprintf(hw_description, sizeof hw_description, "sigtap (M 12");
    for (const Case &c : cases) {
        capture_of(FORMAT_PCAPNG, 140, c.channels);
        Bytes want = section_header_block("sigtap (M 12", 48);
        for (const auto &[name, total] : c.blocks)
            want = want + interface_description_block(name, total, 140);
        EXPECT_EQ(file_start(), want) << c.blocks[0].first;
    }
}

// The capture interface writes MTP-2 without the unit's FCS, and its MTP-2 interface
// blocks say so (if_fcslen 0), so that a replay sends the packets whole; blocks of
// other link types, and sigtap's own files (FCS_NOT_STATED), are as they always were.
TEST(PcapWriter, InterfaceBlocksStateTheFcsWhenAsked)
{
    struct Case {
        int link_type;
        int fcs_length;
        uint32_t total;
        int stated;
    } cases[] = {
        {140, 0, 52, 0},
        {140, FCS_NOT_STATED, 44, FCS_NOT_STATED},
        {203, 0, 44, FCS_NOT_STATED},
        {147, 0, 44, FCS_NOT_STATED},
    };
    snprintf(hw_description, sizeof hw_description, "sigtap (M 12");
    for (const Case &c : cases) {
        capture_of(FORMAT_PCAPNG, c.link_type, {channel("1A", {16})});
        Bytes want = section_header_block("sigtap (M 12", 48) +
                     interface_description_block("1A:16", c.total, c.link_type, c.stated);
        EXPECT_EQ(file_start(c.fcs_length), want) << c.link_type << " " << c.fcs_length;
    }
}

// A name longer than an interface description block carries stops the program when
// the names are checked before the capture and when a file would describe it.
TEST(PcapWriter, InterfaceNameOf32CharactersEndsTheProgram)
{
    for (const char *span :
         {"sdh1:hop1_1_and_a_longer_tail_xy", "sdh1:hop1_1_and_a_much_longer_tail"}) {
        for (bool in_a_file : {false, true}) {
            Child_outcome child = run_in_child([span, in_a_file] {
                capture_of(FORMAT_PCAPNG, 123, {channel(span, {})});
                if (!in_a_file) {
                    check_interface_names(options.channels, options.n_channels);
                    return;
                }
                static Packet_batch batch;
                batch_start_file(&batch, platform_create_file("/dev/null"), &options);
            });
            EXPECT_TRUE(child.paused_in_die) << span << " " << in_a_file;
            EXPECT_EQ(child.err, "interface name is too long\nPress ^c (or wait 30 seconds)\n");
        }
    }
}

// The classic header reaches the file at once, before any packet.
TEST(PcapWriter, ClassicGlobalHeader)
{
    capture_of(FORMAT_CLASSIC, 244, {channel("1A", {16})});
    Temp_file f;
    static Packet_batch batch;
    batch_start_file(&batch, f.handle, &options);
    EXPECT_EQ(f.written_so_far(), 24);
    batch_flush(&batch);
    EXPECT_EQ(f.close_and_read(), classic_global_header(244));
}

TEST(PcapWriter, PacketRecords)
{
    const uint64_t ms = 1711539946123ull;
    ASSERT_EQ(static_cast<uint32_t>(ms >> 32), 398u);
    ASSERT_EQ(static_cast<uint32_t>(ms), 2142962315u);
    const Bytes data = {1, 2, 3, 4, 5};
    struct Case {
        int length;
        Output_format format;
        size_t size;
    } cases[] = {
        {0, FORMAT_PCAPNG, 32},  {5, FORMAT_PCAPNG, 40},  {4, FORMAT_PCAPNG, 36},
        {0, FORMAT_CLASSIC, 16}, {5, FORMAT_CLASSIC, 21},
    };
    options.n_channels = 8;  // the tag names a channel
    for (const Case &c : cases) {
        Temp_file f;
        static Packet_batch batch;
        batch_start(&batch, f.handle, c.format);
        Bytes packet(data.begin(), data.begin() + c.length);
        EXPECT_EQ(convert_alone(&batch, CONVERT_RAW, raw_unit(7, ms, packet)), 1);
        batch_flush(&batch);
        Bytes want = packet_reference::record(c.format, static_cast<uint32_t>(ms >> 32),
                                              static_cast<uint32_t>(ms), 7, packet.data(),
                                              static_cast<uint32_t>(c.length));
        // The record's frame, word by word as the format gives it: the block's type and
        // total length (again at its end), the tag and the millisecond count's two words;
        // or seconds and microseconds; then the packet's length twice.
        std::vector<uint32_t> head = {1711539946u, 123000u};
        std::vector<uint32_t> tail;
        if (c.format == FORMAT_PCAPNG) {
            head = {6, static_cast<uint32_t>(c.size), 7, 398, 2142962315u};
            tail = {static_cast<uint32_t>(c.size)};
        }
        head.insert(head.end(), {static_cast<uint32_t>(c.length), static_cast<uint32_t>(c.length)});
        Bytes frame, end;
        for (uint32_t word : head)
            le32(frame, word);
        for (uint32_t word : tail)
            le32(end, word);
        ASSERT_GE(want.size(), frame.size() + end.size());
        EXPECT_EQ(Bytes(want.begin(), want.begin() + frame.size()), frame);
        EXPECT_EQ(Bytes(want.end() - end.size(), want.end()), end);
        Bytes got = f.close_and_read();
        EXPECT_EQ(got.size(), c.size);
        EXPECT_EQ(got, want) << "length " << c.length << " format " << c.format;
    }
}

// A failed write of the batch (to a closed handle or a full device) ends the program
// with the message of the file format.
TEST(PcapWriter, WriteFailureEndsTheProgram)
{
    struct Case {
        Output_format format;
        bool closed;
        const char *message;
    } cases[] = {
        {FORMAT_PCAPNG, true, "fwrite failed. (Is the output file writeable?)"},
        {FORMAT_CLASSIC, true, "Unable to write packet to the given file. (Is it writeable?)"},
        {FORMAT_PCAPNG, false, "fwrite failed. (Is the output file writeable?)"},
        {FORMAT_CLASSIC, false, "Unable to write packet to the given file. (Is it writeable?)"},
    };
    for (const Case &c : cases) {
        Child_outcome child = run_in_child([&c] {
            options.n_channels = 1;
            platform_handle handle = platform_create_file(c.closed ? "/dev/null" : "/dev/full");
            if (c.closed)
                platform_close(handle);
            static Packet_batch batch;
            batch_start(&batch, handle, c.format);
            convert_alone(&batch, CONVERT_RAW, raw_unit(0, 0, {1, 2, 3}));
            batch_flush(&batch);
        });
        EXPECT_TRUE(child.paused_in_die) << c.closed;
        EXPECT_EQ(child.err, std::string(c.message) + "\nPress ^c (or wait 30 seconds)\n");
    }
}

// A file that runs out of room (a full disk: here the file-size limit, which takes
// what fits and refuses the rest) is cut back to the end of its last whole record
// before the writer's message, so that every reader reads it to its end.
TEST(PcapWriter, FailedWriteCutsTheFileBackToItsLastWholeRecord)
{
    struct Case {
        Output_format format;
        rlim_t room;   // bytes the file may hold
        size_t whole;  // where the file ends: its last whole record (or block)
    } cases[] = {
        // pcapng: section header 48, interface block 44, then records of 40 bytes
        {FORMAT_PCAPNG, 100, 92},
        {FORMAT_PCAPNG, 171, 132},
        {FORMAT_PCAPNG, 172, 172},
        {FORMAT_PCAPNG, 50, 48},
        // classic: the global header 24, written alone, then records of 21 bytes
        {FORMAT_CLASSIC, 30, 24},
        {FORMAT_CLASSIC, 70, 66},
        {FORMAT_CLASSIC, 66, 66},
        {FORMAT_CLASSIC, 10, 0},
    };
    snprintf(hw_description, sizeof hw_description, "sigtap (M 12");
    for (const Case &c : cases) {
        Temp_file f;
        platform_close(f.handle);
        auto write_ten_records = [&c, &f] {
            capture_of(c.format, 147, {channel("1A", {16})});
            static Packet_batch batch;
            batch_start_file(&batch, platform_create_file(f.path.c_str()), &options);
            for (int i = 0; i < 10; i++)
                convert_alone(&batch, CONVERT_RAW, raw_unit(0, 1000u * i, {1, 2, 3, 4, 5}));
            batch_flush(&batch);
        };
        Child_outcome whole = run_in_child(write_ten_records);
        ASSERT_TRUE(whole.exited) << whole.err;
        const Bytes all = packet_reference::file_bytes(f.path.c_str());
        ASSERT_EQ(all.size(), c.format == FORMAT_PCAPNG ? 492u : 234u);
        Child_outcome cut = run_in_child([&] {
            signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
            struct rlimit limit = {c.room, c.room};
            setrlimit(RLIMIT_FSIZE, &limit);
            write_ten_records();
        });
        const char *message = c.format == FORMAT_CLASSIC && c.room >= 24
                                  ? "Unable to write packet to the given file. (Is it writeable?)"
                                  : "fwrite failed. (Is the output file writeable?)";
        EXPECT_TRUE(cut.paused_in_die) << c.room;
        EXPECT_EQ(cut.err, std::string(message) + "\nPress ^c (or wait 30 seconds)\n");
        EXPECT_EQ(packet_reference::file_bytes(f.path.c_str()),
                  Bytes(all.begin(), all.begin() + static_cast<long>(c.whole)))
            << "format " << c.format << " room " << c.room;
    }
}

// The last write after Ctrl-C that fails (the pipe's reader was interrupted too) ends
// the program as the request would have, without a message or a pause.
TEST(PcapWriter, WriteFailureAfterATerminationRequestEndsAsTheRequest)
{
    Child_outcome child = run_in_child([] {
        options.n_channels = 1;
        ASSERT_EQ(platform_catch_termination(), 0);
        raise(SIGINT);
        ASSERT_TRUE(platform_termination_requested());
        static Packet_batch batch;
        batch_start(&batch, platform_create_file("/dev/full"), FORMAT_PCAPNG);
        convert_alone(&batch, CONVERT_RAW, raw_unit(0, 0, {1, 2, 3}));
        batch_flush(&batch);
    });
    EXPECT_TRUE(child.signalled) << child.err;
    EXPECT_EQ(child.signal, SIGINT);
    EXPECT_EQ(child.err, "");
}

TEST(PcapWriter, BatchHoldsWholeRecordsUntilFlushedOrFull)
{
    options.n_channels = 1;
    Temp_file f;
    static Packet_batch batch;
    batch_start(&batch, f.handle, FORMAT_PCAPNG);
    const size_t record = MAX_PACKET_RECORD;
    const int n = 100;  // more than one batch holds
    for (int i = 0; i < n; i++) {
        // The longest unit of AAL2 becomes the longest packet.
        Bytes su = signal_unit(MAX_SIGNAL_UNIT, 0, static_cast<uint64_t>(i));
        std::fill(su.begin() + 17, su.end(), static_cast<uint8_t>(i));
        EXPECT_EQ(convert_alone(&batch, CONVERT_AAL2, su), 1);
        off_t size = f.written_so_far();
        // Nothing reaches the file before the batch is full, then only whole records,
        // and the batch never holds more than it has room for.
        EXPECT_EQ(size % record, 0u) << i;
        EXPECT_LE(static_cast<size_t>(size), (i + 1) * record);
        EXPECT_GE(static_cast<size_t>(size) + PACKET_BATCH_SIZE, (i + 1) * record) << i;
        if ((i + 1) * record <= PACKET_BATCH_SIZE) {
            EXPECT_EQ(size, 0) << i;
        }
    }
    batch_flush(&batch);
    Bytes got = f.close_and_read();
    ASSERT_EQ(got.size(), n * record);
    for (int i = 0; i < n; i++) {
        const uint8_t *r = got.data() + i * record;
        EXPECT_EQ(r[0], 6) << i;  // enhanced packet block
        EXPECT_EQ(r[4] | r[5] << 8, static_cast<int>(record)) << i;
        EXPECT_EQ(r[16], static_cast<uint8_t>(i));  // ts_low, in order
        EXPECT_EQ(r[20] | r[21] << 8, MAX_PACKET_LENGTH) << i;
        EXPECT_EQ(r[28], 2) << i;  // the AAL2 pseudo-header
        EXPECT_EQ(r[28 + 27], static_cast<uint8_t>(i));
        EXPECT_EQ(r[28 + MAX_PACKET_LENGTH - 1], static_cast<uint8_t>(i));
    }
}

// The capture interface's statistics: the enhanced packet blocks of each interface are
// counted as each batch is written (the file's header and other blocks are not), and
// one interface statistics block per channel carries the counts with the capture's
// start and the time of the block (isb_starttime, isb_endtime, isb_ifrecv).
TEST(PcapWriter, StatisticsBlocksCountThePacketsWritten)
{
    options.n_channels = 3;
    Temp_file f;
    static Packet_batch batch;
    batch_start(&batch, f.handle, FORMAT_PCAPNG);
    uint64_t received[MAX_CHANNELS] = {};
    batch.received = received;
    for (int tag : {0, 2, 2, 0, 2})
        ASSERT_EQ(convert_alone(&batch, CONVERT_AAL2, signal_unit(40, tag)), 1);
    batch_flush(&batch);
    ASSERT_EQ(convert_alone(&batch, CONVERT_AAL2, signal_unit(40, 2)), 1);
    batch_flush(&batch);
    EXPECT_EQ(received[0], 2u);
    EXPECT_EQ(received[1], 0u);
    EXPECT_EQ(received[2], 4u);
    size_t before = static_cast<size_t>(f.written_so_far());
    const uint64_t start = 1711539946123ull, now = 0x123456789ABull;
    batch_add_statistics(&batch, 3, start, now);
    batch_flush(&batch);
    Bytes want;
    for (uint32_t i = 0; i < 3; i++) {
        le32(want, 5);
        le32(want, 64);
        le32(want, i);
        le32(want, static_cast<uint32_t>(now >> 32));
        le32(want, static_cast<uint32_t>(now));
        for (auto [code, value] : {std::pair{2u, start}, std::pair{3u, now}}) {
            le16(want, code);
            le16(want, 8);
            le32(want, static_cast<uint32_t>(value >> 32));
            le32(want, static_cast<uint32_t>(value));
        }
        le16(want, 4);
        le16(want, 8);
        le32(want, static_cast<uint32_t>(received[i]));
        le32(want, 0);
        le32(want, 0);
        le32(want, 64);
    }
    // Written again, the statistics blocks count nothing.
    EXPECT_EQ(received[2], 4u);
    Bytes got = f.close_and_read();
    ASSERT_EQ(got.size(), before + want.size());
    EXPECT_EQ(Bytes(got.begin() + static_cast<long>(before), got.end()), want);
}

// sigtap's own files count nothing: a batch starts without statistics.
TEST(PcapWriter, BatchStartsWithoutStatistics)
{
    Temp_file f;
    static Packet_batch batch;
    uint64_t counts[MAX_CHANNELS] = {};
    batch.received = counts;
    batch_start(&batch, f.handle, FORMAT_PCAPNG);
    EXPECT_EQ(batch.received, nullptr);
}

// A file of every link type, read back by libpcap and by tshark.
TEST(PcapWriter, FilesReadBackByLibpcapAndTshark)
{
    const int link_types[] = {140, 203, 0, 244, 123, 147};
    for (Output_format format : {FORMAT_PCAPNG, FORMAT_CLASSIC}) {
        for (int link_type : link_types) {
            capture_of(format, link_type,
                       {channel("1A", {16}), channel("2B", {1, 2}), channel("pcm55", {31})});
            snprintf(hw_description, sizeof hw_description, "sigtap (Melquor vexa2.1 10.0.0.1)");
            Temp_file f;
            static Packet_batch batch;
            batch_start_file(&batch, f.handle, &options);
            const uint64_t base = 1711539946123ull;
            std::vector<Bytes> units;
            for (int i = 0; i < 6; i++) {
                Bytes data(4 + i, static_cast<uint8_t>(i));
                data[0] = 0x80;
                data[1] = 0x81;
                data[2] = 0x3F;
                units.push_back(raw_unit(i % 3, base + 250 * i, data));
            }
            EXPECT_EQ(convert_units(&batch, CONVERT_RAW, units), 6);
            batch_flush(&batch);
            f.close_and_read();
            // tshark 4.0 reads link type 244 from pcapng only; libpcap reads both.
            bool tshark_reads = !(format == FORMAT_CLASSIC && link_type == 244);

            char error[PCAP_ERRBUF_SIZE];
            pcap_t *pcap = pcap_open_offline_with_tstamp_precision(
                f.path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, error);
            ASSERT_NE(pcap, nullptr) << error;
            EXPECT_EQ(pcap_datalink(pcap), link_type == 0 ? DLT_NULL : link_type)
                << "link type " << link_type;
            struct pcap_pkthdr *header;
            const u_char *bytes;
            int n = 0;
            while (pcap_next_ex(pcap, &header, &bytes) == 1) {
                uint64_t t = base + 250 * n;
                EXPECT_EQ(static_cast<uint64_t>(header->ts.tv_sec), t / 1000);
                EXPECT_EQ(static_cast<uint64_t>(header->ts.tv_usec), (t % 1000) * 1000);
                EXPECT_EQ(header->caplen, 4u + n);
                EXPECT_EQ(bytes[0], 0x80);
                EXPECT_EQ(bytes[2], 0x3F);
                EXPECT_EQ(bytes[3 + n], n);
                n++;
            }
            EXPECT_EQ(n, 6);
            pcap_close(pcap);

            if (!tshark_reads)
                continue;
            std::string fields = run("tshark -r " + f.path +
                                     " -T fields -e frame.time_epoch -e frame.len 2>/dev/null");
            std::istringstream lines(fields);
            std::string line;
            int count = 0;
            while (std::getline(lines, line)) {
                std::ostringstream want;
                uint64_t t = base + 250 * count;
                char epoch[64];
                snprintf(epoch, sizeof epoch, "%llu.%03llu000000",
                         static_cast<unsigned long long>(t / 1000),
                         static_cast<unsigned long long>(t % 1000));
                // Wireshark counts the SunATM pseudo-header out of the frame length.
                want << epoch << "\t" << 4 + count - (link_type == 123 ? 4 : 0);
                EXPECT_EQ(line, want.str()) << "link type " << link_type;
                count++;
            }
            EXPECT_EQ(count, 6) << fields;
            if (format == FORMAT_PCAPNG) {
                std::string names = run("tshark -r " + f.path +
                                        " -T fields -e frame.interface_id"
                                        " -e frame.interface_name 2>/dev/null");
                EXPECT_EQ(names, "0\t1A:16\n1\t2B:1\n2\tpcm55:31\n"
                                 "0\t1A:16\n1\t2B:1\n2\tpcm55:31\n");
            }
        }
    }
}

// Every packet length a signal unit can give, in both formats: raw units up to the
// longest raw packet, AAL2 units beyond it up to MAX_PACKET_LENGTH. Each record is
// converted into batch space full of other bytes (so that a byte left unwritten
// shows) and the batch then reaches the file.
TEST(PcapWriter, EveryPacketLengthAsTheFileFormatSays)
{
    options.n_channels = MAX_CHANNELS;  // interface ids past 255
    for (Output_format format : {FORMAT_PCAPNG, FORMAT_CLASSIC}) {
        Temp_file f;
        static Packet_batch batch;
        batch_start(&batch, f.handle, format);
        Bytes want_file;
        for (int length = 0; length <= MAX_PACKET_LENGTH; length++) {
            bool raw = length <= MAX_SIGNAL_UNIT - 10;
            int unit_length = raw ? 10 + length : length - 10;
            // Timestamps that carry into the seconds and interface ids past 255.
            uint32_t high = static_cast<uint32_t>(length % 300);
            uint32_t low = 0xFFFFFC00u + static_cast<uint32_t>(length) * 997u;
            uint32_t interface_id = static_cast<uint32_t>(length) * 13u % 400u;
            Bytes su = signal_unit(unit_length, static_cast<int>(interface_id),
                                   (static_cast<uint64_t>(high) << 32) | low);
            for (int i = 10; i < unit_length; i++)
                su[i] = static_cast<uint8_t>((i + length % 61) * 7 + 3);
            Bytes packet;
            ASSERT_TRUE(reference_packet(raw ? CONVERT_RAW : CONVERT_AAL2, su, &packet));
            ASSERT_EQ(packet.size(), static_cast<size_t>(length));
            Bytes want = packet_reference::record(format, high, low, interface_id, packet.data(),
                                                  static_cast<uint32_t>(length));
            // Where the record goes after what the batch holds (once the batch is
            // handed over to make room, its start holds earlier records).
            memset(batch.data + batch.used, 0xEE,
                   std::min<size_t>(MAX_PACKET_RECORD, PACKET_BATCH_SIZE - batch.used));
            ASSERT_EQ(convert_alone(&batch, raw ? CONVERT_RAW : CONVERT_AAL2, su), 1);
            ASSERT_GE(batch.used, want.size());
            ASSERT_EQ(Bytes(batch.data + batch.used - want.size(), batch.data + batch.used), want)
                << "length " << length << " format " << format;
            want_file.insert(want_file.end(), want.begin(), want.end());
        }
        batch_flush(&batch);
        Bytes got = f.close_and_read();
        ASSERT_EQ(got.size(), want_file.size()) << format;
        EXPECT_TRUE(got == want_file) << "format " << format;
    }
}

// A file started in a batch: in pcapng its header is collected with the packets
// (nothing reaches the file before the batch is handed over), in classic pcap it is
// written at once; the packets follow it.
TEST(PcapWriter, FileStartedInABatchHasTheGlobalHeader)
{
    const std::string description = "sigtap (Melquor vexa2.1 10.0.0.1)";
    snprintf(hw_description, sizeof hw_description, "%s", description.c_str());
    const Bytes classic_header = classic_global_header(140);
    const Bytes pcapng_header = section_header_block(description, 72) +
                                interface_description_block("1A:16", 44, 140) +
                                interface_description_block("sdh1:hop1_1", 48, 140);
    for (Output_format format : {FORMAT_CLASSIC, FORMAT_PCAPNG}) {
        capture_of(format, 140, {channel("1A", {16}), channel("sdh1:hop1_1", {})});
        Temp_file f;
        static Packet_batch batch;
        batch_start_file(&batch, f.handle, &options);
        EXPECT_EQ(f.written_so_far(), format == FORMAT_PCAPNG ? 0 : 24);
        const Bytes data = {1, 2, 3, 4, 5};
        EXPECT_EQ(convert_alone(&batch, CONVERT_RAW, raw_unit(1, 1711539946123ull, data)), 1);
        batch_flush(&batch);
        Bytes want = (format == FORMAT_PCAPNG ? pcapng_header : classic_header) +
                     packet_reference::record(format, 398, 2142962315u, 1, data.data(), 5);
        EXPECT_EQ(f.close_and_read(), want) << "format " << format;
    }
}

// A header that cannot be written ends the program with the header's message, in
// either format (the classic packet records have a message of their own).
TEST(PcapWriter, HeaderThatCannotBeWrittenEndsTheProgram)
{
    for (Output_format format : {FORMAT_PCAPNG, FORMAT_CLASSIC}) {
        Child_outcome child = run_in_child([format] {
            Capture_options o = {};
            o.format = format;
            o.channels[0] = channel("1A", {16});
            o.n_channels = 1;
            static Packet_batch batch;
            batch_start_file(&batch, platform_create_file("/dev/full"), &o);
            batch_flush(&batch);
        });
        EXPECT_TRUE(child.paused_in_die) << format;
        EXPECT_EQ(
            child.err,
            "fwrite failed. (Is the output file writeable?)\nPress ^c (or wait 30 seconds)\n");
    }
}
