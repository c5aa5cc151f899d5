// SPDX-License-Identifier: BSD-2-Clause
// sigtap's capture-file writers: exact bytes of every block, and files that tshark
// and libpcap read back.
#include "child_process.h"
#include "packet_reference.h"
#include "pcap_writer.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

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
    Bytes close_and_read()
    {
        platform_close(handle);
        return packet_reference::file_bytes(path.c_str());
    }
};

using packet_reference::le16;
using packet_reference::le32;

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

}  // namespace

TEST(PcapWriter, RoundUp)
{
    for (auto [n, r] : {std::pair{0u, 0u}, {1u, 4u}, {4u, 4u}, {5u, 8u}, {13u, 16u}})
        EXPECT_EQ(round_up_32_bit(n), r) << n;
}

TEST(PcapWriter, SectionHeaderBlock)
{
    for (const std::string description : {"sigtap (M 1.2", "sigtap (M 12"}) {
        snprintf(hw_description, sizeof hw_description, "%s", description.c_str());
        Temp_file f;
        write_pcap_ng_shb(f.handle);
        uint32_t total = description.size() == 13 ? 52 : 48;
        Bytes want;
        le32(want, 0x0A0D0D0A);
        le32(want, total);
        le32(want, 0x1A2B3C4D);
        le16(want, 1);
        le16(want, 0);
        le32(want, 0xFFFFFFFF);
        le32(want, 0xFFFFFFFF);
        le16(want, 4);
        le16(want, static_cast<uint32_t>(description.size()));
        text(want, description, round_up_32_bit(static_cast<uint32_t>(description.size())));
        le32(want, 0);
        le32(want, total);
        EXPECT_EQ(f.close_and_read(), want) << description;
    }
}

TEST(PcapWriter, InterfaceDescriptionBlocks)
{
    struct Case {
        Channel channel;
        const char *name;
        uint32_t total;
    } cases[] = {
        {channel("1A", {16}), "1A:16", 44},
        {channel("sdh1:hop1_1", {}), "sdh1:hop1_1", 48},
        {channel("1A", {1, 2, 3, 31}), "1A:1", 40},
    };
    for (const Case &c : cases) {
        Temp_file f;
        write_pcap_idbs(f.handle, &c.channel, 1, 140);
        Bytes want;
        le32(want, 1);
        le32(want, c.total);
        le16(want, 140);
        le16(want, 0);
        le32(want, 4200);
        le16(want, 2);
        le16(want, static_cast<uint32_t>(strlen(c.name)));
        text(want, c.name, round_up_32_bit(static_cast<uint32_t>(strlen(c.name))));
        le16(want, 9);
        le16(want, 1);
        le32(want, 3);
        le32(want, 0);
        le32(want, c.total);
        EXPECT_EQ(f.close_and_read(), want) << c.name;
    }
}

TEST(PcapWriter, InterfaceNameOf32CharactersEndsTheProgram)
{
    Child_outcome child = run_in_child([] {
        Channel c = channel("sdh1:hop1_1_and_a_much_longer_tail", {});
        write_pcap_idbs(platform_create_file("/dev/null"), &c, 1, 123);
    });
    EXPECT_TRUE(child.paused_in_die);
    EXPECT_EQ(child.err, "interface name is too long\nPress ^c (or wait 30 seconds)\n");
}

TEST(PcapWriter, ClassicGlobalHeader)
{
    Temp_file f;
    write_pcap_classic_header(f.handle, 244);
    Bytes want;
    le32(want, 0xA1B2C3D4);
    le16(want, 2);
    le16(want, 4);
    le32(want, 0);
    le32(want, 0);
    le32(want, 65535);
    le32(want, 244);
    EXPECT_EQ(f.close_and_read(), want);
}

TEST(PcapWriter, PacketRecords)
{
    const uint64_t ms = 1711539946123ull;
    const uint32_t high = static_cast<uint32_t>(ms >> 32), low = static_cast<uint32_t>(ms);
    ASSERT_EQ(high, 398u);
    ASSERT_EQ(low, 2142962315u);
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    struct Case {
        int length;
        Output_format format;
        size_t size;
    } cases[] = {
        {0, FORMAT_PCAPNG, 32},  {5, FORMAT_PCAPNG, 40},  {4, FORMAT_PCAPNG, 36},
        {0, FORMAT_CLASSIC, 16}, {5, FORMAT_CLASSIC, 21},
    };
    for (const Case &c : cases) {
        Temp_file f;
        write_packet(f.handle, high, low, 7, data, c.length, c.format);
        Bytes want;
        if (c.format == FORMAT_PCAPNG) {
            le32(want, 6);
            le32(want, static_cast<uint32_t>(c.size));
            le32(want, 7);
            le32(want, 398);
            le32(want, 2142962315u);
            le32(want, c.length);
            le32(want, c.length);
            want.insert(want.end(), data, data + c.length);
            want.resize(28 + round_up_32_bit(c.length), 0);
            le32(want, static_cast<uint32_t>(c.size));
        } else {
            le32(want, 1711539946u);
            le32(want, 123000u);
            le32(want, c.length);
            le32(want, c.length);
            want.insert(want.end(), data, data + c.length);
        }
        Bytes got = f.close_and_read();
        EXPECT_EQ(got.size(), c.size);
        EXPECT_EQ(got, want) << "length " << c.length << " format " << c.format;
    }
}

// A failed write of a single record (to a closed handle) and of a batch (to a full
// device) end the program with the message of the file format.
TEST(PcapWriter, WriteFailureEndsTheProgram)
{
    struct Case {
        Output_format format;
        bool batched;
        const char *message;
    } cases[] = {
        {FORMAT_PCAPNG, false, "fwrite failed. (Is the output file writeable?)"},
        {FORMAT_CLASSIC, false, "Unable to write packet to the given file. (Is it writeable?)"},
        {FORMAT_PCAPNG, true, "fwrite failed. (Is the output file writeable?)"},
        {FORMAT_CLASSIC, true, "Unable to write packet to the given file. (Is it writeable?)"},
    };
    for (const Case &c : cases) {
        Child_outcome child = run_in_child([&c] {
            const uint8_t data[3] = {1, 2, 3};
            if (c.batched) {
                static Packet_batch batch;
                batch_start(&batch, platform_create_file("/dev/full"), c.format);
                batch_add(&batch, 0, 0, 0, data, 3);
                batch_flush(&batch);
            } else {
                platform_handle closed = platform_create_file("/dev/null");
                platform_close(closed);
                write_packet(closed, 0, 0, 0, data, 3, c.format);
            }
        });
        EXPECT_TRUE(child.paused_in_die) << c.batched;
        EXPECT_EQ(child.err, std::string(c.message) + "\nPress ^c (or wait 30 seconds)\n");
    }
}

TEST(PcapWriter, BatchHoldsWholeRecordsUntilFlushedOrFull)
{
    static Packet_batch batch;
    static uint8_t data[MAX_PACKET_LENGTH];
    Temp_file f;
    batch_start(&batch, f.handle, FORMAT_PCAPNG);
    const size_t record = 32 + MAX_PACKET_LENGTH;
    const int n = 100;  // more than one batch holds
    for (int i = 0; i < n; i++) {
        memset(data, i, sizeof data);
        batch_add(&batch, 0, static_cast<uint32_t>(i), 0, data, MAX_PACKET_LENGTH);
        off_t size = lseek(static_cast<int>(f.handle), 0, SEEK_CUR);
        // Nothing reaches the file before the batch is full, then only whole records.
        EXPECT_EQ(size % record, 0u) << i;
        EXPECT_LE(static_cast<size_t>(size), (i + 1) * record);
        if ((i + 1) * record <= PACKET_BATCH_SIZE) {
            EXPECT_EQ(size, 0) << i;
        }
    }
    batch_flush(&batch);
    Bytes got = f.close_and_read();
    ASSERT_EQ(got.size(), n * record);
    for (int i = 0; i < n; i++) {
        const uint8_t *r = got.data() + i * record;
        EXPECT_EQ(r[0], 6) << i;                    // enhanced packet block
        EXPECT_EQ(r[16], static_cast<uint8_t>(i));  // ts_low, in order
        EXPECT_EQ(r[28], static_cast<uint8_t>(i));
        EXPECT_EQ(r[28 + MAX_PACKET_LENGTH - 1], static_cast<uint8_t>(i));
    }
}

// A file of every link type, read back by libpcap and by tshark.
TEST(PcapWriter, FilesReadBackByLibpcapAndTshark)
{
    const int link_types[] = {140, 203, 0, 244, 123, 147};
    for (Output_format format : {FORMAT_PCAPNG, FORMAT_CLASSIC}) {
        for (int link_type : link_types) {
            Capture_options o = {};
            o.format = format;
            o.link_type = link_type;
            o.channels[0] = channel("1A", {16});
            o.channels[1] = channel("2B", {1, 2});
            o.channels[2] = channel("pcm55", {31});
            o.n_channels = 3;
            snprintf(hw_description, sizeof hw_description, "sigtap (Melquor vexa2.1 10.0.0.1)");
            Temp_file f;
            write_pcap_global_header(f.handle, &o);
            const uint64_t base = 1711539946123ull;
            for (int i = 0; i < 6; i++) {
                uint8_t data[9] = {0x80, 0x81, 0x3F};
                memset(data + 3, i, sizeof data - 3);
                uint64_t t = base + 250 * i;
                write_packet(f.handle, static_cast<uint32_t>(t >> 32), static_cast<uint32_t>(t),
                             i % 3, data, 4 + i, format);
            }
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

namespace {

// The packet record of the file format, written out field by field.
Bytes reference_record(Output_format format, uint32_t ts_high, uint32_t ts_low,
                       uint32_t interface_id, const uint8_t *data, uint32_t length)
{
    return packet_reference::record(format, ts_high, ts_low, interface_id, data, length);
}

}  // namespace

// Every packet length a signal unit can give, in both formats, formatted alone (into
// a buffer full of other bytes, so that a byte left unwritten shows) and through a
// batch into a file.
TEST(PcapWriter, EveryPacketLengthAsTheFileFormatSays)
{
    static uint8_t data[MAX_PACKET_LENGTH + 64];
    for (size_t i = 0; i < sizeof data; i++)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    static uint8_t record[MAX_PACKET_RECORD + 64];
    for (Output_format format : {FORMAT_PCAPNG, FORMAT_CLASSIC}) {
        Temp_file f;
        static Packet_batch batch;
        batch_start(&batch, f.handle, format);
        Bytes want_file;
        for (int length = 0; length <= MAX_PACKET_LENGTH; length++) {
            // Timestamps that carry into the seconds and interface ids past 255.
            uint32_t high = static_cast<uint32_t>(length % 300);
            uint32_t low = 0xFFFFFC00u + static_cast<uint32_t>(length) * 997u;
            uint32_t interface_id = static_cast<uint32_t>(length) * 13u % 400u;
            const uint8_t *packet = data + length % 61;
            Bytes want = reference_record(format, high, low, interface_id, packet,
                                          static_cast<uint32_t>(length));
            memset(record, 0xEE, sizeof record);
            size_t size =
                format_packet_record(record, high, low, interface_id, packet, length, format);
            ASSERT_EQ(Bytes(record, record + size), want)
                << "length " << length << " format " << format;
            batch_add(&batch, high, low, interface_id, packet, length);
            want_file.insert(want_file.end(), want.begin(), want.end());
        }
        batch_flush(&batch);
        Bytes got = f.close_and_read();
        ASSERT_EQ(got.size(), want_file.size()) << format;
        EXPECT_TRUE(got == want_file) << "format " << format;
    }
}

// A file started in a batch: the header of write_pcap_global_header, in pcapng
// collected with the packets (nothing reaches the file before the batch is handed
// over), in classic pcap written at once.
TEST(PcapWriter, FileStartedInABatchHasTheGlobalHeader)
{
    for (Output_format format : {FORMAT_PCAPNG, FORMAT_CLASSIC}) {
        Capture_options o = {};
        o.format = format;
        o.link_type = 140;
        o.channels[0] = channel("1A", {16});
        o.channels[1] = channel("sdh1:hop1_1", {});
        o.n_channels = 2;
        snprintf(hw_description, sizeof hw_description, "sigtap (Melquor vexa2.1 10.0.0.1)");
        Temp_file direct;
        write_pcap_global_header(direct.handle, &o);
        Bytes header = direct.close_and_read();

        Temp_file f;
        static Packet_batch batch;
        batch_start_file(&batch, f.handle, &o);
        off_t at_start = lseek(static_cast<int>(f.handle), 0, SEEK_CUR);
        EXPECT_EQ(at_start, format == FORMAT_PCAPNG ? 0 : static_cast<off_t>(header.size()));
        const uint8_t data[5] = {1, 2, 3, 4, 5};
        batch_add(&batch, 398, 2142962315u, 1, data, 5);
        batch_flush(&batch);
        Bytes got = f.close_and_read();
        Bytes want = header;
        uint8_t record[MAX_PACKET_RECORD];
        size_t size = format_packet_record(record, 398, 2142962315u, 1, data, 5, format);
        want.insert(want.end(), record, record + size);
        EXPECT_EQ(got, want) << "format " << format;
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
