// sigtap's conversion of signal units into packets, and their reception from the
// data connection.
#include "child_process.h"
#include "reception.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

// A signal unit: tag, 2 uninterpreted bytes, ts_high, ts_low, then body bytes
// counting up from `first` (so offsets can be recognised in the packet).
Bytes signal_unit(int length, int tag = 0, uint64_t ms = 1711539946123ull, int first = 0)
{
    Bytes su(length);
    for (int i = 0; i < length; i++)
        su[i] = static_cast<uint8_t>(first + i);
    if (length >= 10) {
        su[0] = tag >> 8;
        su[1] = tag & 0xFF;
        su[4] = (ms >> 40) & 0xFF;
        su[5] = (ms >> 32) & 0xFF;
        for (int i = 0; i < 4; i++)
            su[6 + i] = (ms >> (24 - 8 * i)) & 0xFF;
    }
    return su;
}

Bytes slice(const Bytes &b, size_t from, size_t to)
{
    return Bytes(b.begin() + from, b.begin() + to);
}

// Runs a writer into a batch on a temporary file and returns what reached the file.
struct Written {
    int result;
    Bytes file;
};

Written run_writer(Signal_unit_writer writer, const Bytes &su, Output_format format)
{
    char name[] = "/tmp/sigtap_reception_XXXXXX";
    close(mkstemp(name));
    static Packet_batch batch;
    batch_start(&batch, platform_create_file(name), format);
    int result = writer(&batch, su.data(), static_cast<int>(su.size()));
    batch_flush(&batch);
    platform_close(batch.handle);
    std::ifstream in(name, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), {});
    unlink(name);
    return {result, file};
}

uint32_t le32_at(const Bytes &b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The packet inside an enhanced packet block, after checking the block's frame.
Bytes epb_packet(const Bytes &block, uint32_t interface_id)
{
    EXPECT_EQ(le32_at(block, 0), 6u);
    EXPECT_EQ(le32_at(block, 4), block.size());
    EXPECT_EQ(le32_at(block, 8), interface_id);
    EXPECT_EQ(le32_at(block, 12), 398u);
    EXPECT_EQ(le32_at(block, 16), 2142962315u);
    uint32_t length = le32_at(block, 20);
    EXPECT_EQ(le32_at(block, 24), length);
    EXPECT_EQ(block.size(), 32 + round_up_32_bit(length));
    return slice(block, 28, 28 + length);
}

Bytes classic_packet(const Bytes &record)
{
    EXPECT_EQ(le32_at(record, 0), 1711539946u);
    EXPECT_EQ(le32_at(record, 4), 123000u);
    uint32_t length = le32_at(record, 8);
    EXPECT_EQ(le32_at(record, 12), length);
    EXPECT_EQ(record.size(), 16 + length);
    return slice(record, 16, record.size());
}

}  // namespace

TEST(SigtapConvert, PacketOfEachProtocol)
{
    options.vpi = 0;
    options.vci = 5;
    options.n_channels = MAX_CHANNELS;   // every tag below names a channel
    Bytes aal2 = signal_unit(60, 3);
    // W (little-endian at offset 10): VPI 0x12, VCI 0x3456; CID 0xC8 at offset 14.
    uint32_t w = (0x12u << 20) | (0x3456u << 4);
    for (int i = 0; i < 4; i++)
        aal2[10 + i] = (w >> (8 * i)) & 0xFF;
    aal2[14] = 0xC8;
    Bytes aal2_header = {2, 0, 0, 0, 70, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         0, 0x12, 0, 0x56, 0x34, 0xC8, 0};
    Bytes aal2_packet = aal2_header;
    aal2_packet.insert(aal2_packet.end(), aal2.begin() + 17, aal2.end());

    Bytes aal5 = signal_unit(70, 1);
    Bytes aal5_packet = {6, 0, 0, 5};
    aal5_packet.insert(aal5_packet.end(), aal5.begin() + 22, aal5.end());

    Bytes mtp2 = signal_unit(13, 0), lapd = signal_unit(20, 2), raw = signal_unit(40, 7),
          aal0 = signal_unit(58, 0x18F);
    struct Case {
        const char *what;
        Signal_unit_writer writer;
        Bytes su;
        uint32_t tag;
        Bytes packet;
    } cases[] = {
        {"mtp2 length 13", write_mtp2, mtp2, 0, slice(mtp2, 10, 13)},
        {"lapd length 20", write_lapd, lapd, 2, slice(lapd, 10, 18)},
        {"aal0", write_aal0, aal0, 0x18F, slice(aal0, 10, 58)},
        {"aal2 length 60", write_aal2, aal2, 3, aal2_packet},
        {"aal5 length 70", write_aal5, aal5, 1, aal5_packet},
        {"raw", write_raw, raw, 7, slice(raw, 10, 40)},
    };
    for (const Case &c : cases) {
        Written ng = run_writer(c.writer, c.su, FORMAT_PCAPNG);
        EXPECT_EQ(ng.result, 1) << c.what;
        EXPECT_EQ(epb_packet(ng.file, c.tag), c.packet) << c.what;
        Written classic = run_writer(c.writer, c.su, FORMAT_CLASSIC);
        EXPECT_EQ(classic_packet(classic.file), c.packet) << c.what;
    }
    EXPECT_EQ(aal5_packet.size(), 52u);
    EXPECT_EQ(aal2_packet.size(), 70u);
}

TEST(SigtapConvert, UnitsShorterThanTheirHeaderAreSkipped)
{
    options.n_channels = 1;
    struct Case {
        Signal_unit_writer writer;
        int header;
    } cases[] = {
        {write_mtp2, 10}, {write_aal0, 10}, {write_raw, 10},
        {write_lapd, 12}, {write_aal2, 17}, {write_aal5, 22},
    };
    for (const Case &c : cases) {
        for (int length : {0, 1, c.header - 1}) {
            Written w = run_writer(c.writer, signal_unit(length), FORMAT_PCAPNG);
            EXPECT_EQ(w.result, 0) << "header " << c.header << " length " << length;
            EXPECT_TRUE(w.file.empty());
        }
        Written exact = run_writer(c.writer, signal_unit(c.header), FORMAT_PCAPNG);
        EXPECT_EQ(exact.result, 1) << "header " << c.header;
    }
}

namespace {

// A data connection whose unit end the test writes to.
struct Data_pair {
    int unit, client;
    Data_pair()
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        unit = fds[0];
        client = fds[1];
    }
    ~Data_pair()
    {
        close(unit);
        close(client);
    }
    void send_unit(const Bytes &su)
    {
        uint8_t length[2] = {static_cast<uint8_t>(su.size() >> 8),
                             static_cast<uint8_t>(su.size())};
        ASSERT_EQ(write(unit, length, 2), 2);
        if (!su.empty()) {
            ASSERT_EQ(write(unit, su.data(), su.size()), static_cast<ssize_t>(su.size()));
        }
    }
};

// The control connection of these tests: an idle socket pair end.
struct Idle_control {
    int fds[2];
    VEXA_api api = {};
    Idle_control()
    {
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        api.control_socket = fds[0];
    }
    ~Idle_control()
    {
        close(fds[0]);
        close(fds[1]);
    }
};

int count_packets(const Bytes &file)
{
    int n = 0;
    for (size_t at = 0; at + 8 <= file.size(); at += le32_at(file, at + 4))
        n++;
    return n;
}

}  // namespace

TEST(SigtapReception, UnitsAreTakenOneAtATimeAndShortOnesSkipped)
{
    options.n_channels = 5;
    Data_pair data;
    Idle_control control;
    data.send_unit(signal_unit(13));
    data.send_unit({});                       // length 0: nothing more to read for it
    data.send_unit(signal_unit(MAX_SIGNAL_UNIT));
    data.send_unit(signal_unit(11, 4));

    static Receiver rx;
    receiver_start(&rx, data.client);
    char name[] = "/tmp/sigtap_rx_XXXXXX";
    close(mkstemp(name));
    static Packet_batch batch;
    batch_start(&batch, platform_create_file(name), FORMAT_PCAPNG);
    std::vector<int> results;
    for (int i = 0; i < 4; i++)
        results.push_back(reception_step(&control.api, &rx, &batch, write_mtp2));
    batch_flush(&batch);
    platform_close(batch.handle);
    EXPECT_EQ(results, (std::vector<int>{1, 0, 1, 1}));

    std::ifstream in(name, std::ios::binary);
    Bytes file((std::istreambuf_iterator<char>(in)), {});
    unlink(name);
    EXPECT_EQ(count_packets(file), 3);
    // The quiet second afterwards ends a step without a packet.
    EXPECT_EQ(reception_step(&control.api, &rx, &batch, write_mtp2), 0);
}

TEST(SigtapReception, StopsOnAClosedDataConnectionAndAnOverlongUnit)
{
    struct Case {
        Bytes stream;
        const char *message;
    } cases[] = {
        {{}, "Signal unit socket from VEXA unexpectedly closed\n\n"},
        {{0, 13, 0, 0}, "Signal unit socket from VEXA unexpectedly closed\n\n"},
        {{0x10, 0x7F},
         "Signal unit of 4223 bytes from VEXA is longer than 4222; cannot follow the stream. "
         "Giving up.\n"},
    };
    for (const Case &c : cases) {
        Child_outcome child = run_in_child([&c] {
            Data_pair data;
            Idle_control control;
            if (!c.stream.empty())
                (void)!write(data.unit, c.stream.data(), c.stream.size());
            shutdown(data.unit, SHUT_WR);
            static Receiver rx;
            static Packet_batch batch;
            receiver_start(&rx, data.client);
            batch_start(&batch, platform_create_file("/dev/null"), FORMAT_PCAPNG);
            for (int i = 0; i < 3; i++)
                reception_step(&control.api, &rx, &batch, write_mtp2);
        });
        EXPECT_TRUE(child.paused_in_die) << c.message;
        EXPECT_EQ(child.err, std::string(c.message) + "Press ^c (or wait 30 seconds)\n");
    }
}

TEST(SigtapReception, LostControlConnectionEndsTheWait)
{
    Child_outcome child = run_in_child([] {
        Data_pair data;
        VEXA_api api = {};
        api.control_socket = -1;   // closed by the reader after a failed read
        wait_for_packet(&api, data.client);
    });
    EXPECT_TRUE(child.paused_in_die);
    EXPECT_EQ(child.err, "internal error---select() returned error\n"
                         "Press ^c (or wait 30 seconds)\n");
}
