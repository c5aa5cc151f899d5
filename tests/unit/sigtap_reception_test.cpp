// SPDX-License-Identifier: BSD-2-Clause
// sigtap's conversion of signal units into packets, and their reception from the
// data connection.
#include "child_process.h"
#include "packet_reference.h"
#include "reception.h"
#include "signal_units.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using signal_units::Bytes;
using signal_units::convert_alone;
using signal_units::reference_packet;
using signal_units::signal_unit;
using signal_units::slice;
using signal_units::stream_of;

// What `write` puts into a batch, in `format`, as the file it makes: the packets it
// counted and the file's bytes.
struct Written {
    Bytes file;
    int packets = 0;
};

template <class Write>
Written written(Output_format format, Write write)
{
    char name[] = "/tmp/sigtap_written_XXXXXX";
    close(mkstemp(name));
    static Packet_batch batch;
    batch_start(&batch, platform_create_file(name), format);
    Written got;
    got.packets = write(batch);
    batch_flush(&batch);
    platform_close(batch.handle);
    got.file = packet_reference::file_bytes(name);
    unlink(name);
    return got;
}

// Converts one unit, alone in the receive buffer, into a batch on a temporary file.
Written run_conversion(Conversion conversion, const Bytes &su, Output_format format)
{
    return written(format,
                   [&](Packet_batch &batch) { return convert_alone(&batch, conversion, su); });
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
    options.n_channels = MAX_CHANNELS;  // every tag below names a channel
    Bytes aal2 = signal_unit(60, 3);
    // W (little-endian at offset 10): VPI 0x12, VCI 0x3456; CID 0xC8 at offset 14.
    uint32_t w = (0x12u << 20) | (0x3456u << 4);
    for (int i = 0; i < 4; i++)
        aal2[10 + i] = (w >> (8 * i)) & 0xFF;
    aal2[14] = 0xC8;
    // clang-format off
    Bytes aal2_header = {2, 0, 0, 0, 70, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         0, 0x12, 0, 0x56, 0x34, 0xC8, 0};
    // clang-format on
    Bytes aal2_packet = aal2_header;
    aal2_packet.insert(aal2_packet.end(), aal2.begin() + 17, aal2.end());

    Bytes aal5 = signal_unit(70, 1);
    Bytes aal5_packet = {6, 0, 0, 5};
    aal5_packet.insert(aal5_packet.end(), aal5.begin() + 22, aal5.end());

    Bytes mtp2 = signal_unit(13, 0), lapd = signal_unit(20, 2), raw = signal_unit(40, 7),
          aal0 = signal_unit(58, 0x18F);
    struct Case {
        const char *what;
        Conversion conversion;
        Bytes su;
        uint32_t tag;
        Bytes packet;
    } cases[] = {
        {"mtp2 length 13", CONVERT_MTP2, mtp2, 0, slice(mtp2, 10, 13)},
        {"mtp2 without its fcs", CONVERT_MTP2_WITHOUT_FCS, mtp2, 0, slice(mtp2, 10, 11)},
        {"lapd length 20", CONVERT_LAPD, lapd, 2, slice(lapd, 10, 18)},
        {"aal0", CONVERT_AAL0, aal0, 0x18F, slice(aal0, 10, 58)},
        {"aal2 length 60", CONVERT_AAL2, aal2, 3, aal2_packet},
        {"aal5 length 70", CONVERT_AAL5, aal5, 1, aal5_packet},
        {"raw", CONVERT_RAW, raw, 7, slice(raw, 10, 40)},
    };
    for (const Case &c : cases) {
        Written ng = run_conversion(c.conversion, c.su, FORMAT_PCAPNG);
        EXPECT_EQ(ng.packets, 1) << c.what;
        EXPECT_EQ(epb_packet(ng.file, c.tag), c.packet) << c.what;
        Written classic = run_conversion(c.conversion, c.su, FORMAT_CLASSIC);
        EXPECT_EQ(classic_packet(classic.file), c.packet) << c.what;
    }
    EXPECT_EQ(aal5_packet.size(), 52u);
    EXPECT_EQ(aal2_packet.size(), 70u);
}

TEST(SigtapConvert, UnitsShorterThanTheirHeaderAreSkipped)
{
    options.n_channels = 1;
    struct Case {
        Conversion conversion;
        int header;
    } cases[] = {
        {CONVERT_MTP2, 10},
        {CONVERT_AAL0, 10},
        {CONVERT_RAW, 10},
        {CONVERT_LAPD, 12},
        {CONVERT_AAL2, 17},
        {CONVERT_AAL5, 22},
        {CONVERT_MTP2_WITHOUT_FCS, 12},
    };
    for (const Case &c : cases) {
        for (int length : {0, 1, c.header - 1}) {
            Written w = run_conversion(c.conversion, signal_unit(length), FORMAT_PCAPNG);
            EXPECT_EQ(w.packets, 0) << "header " << c.header << " length " << length;
            EXPECT_TRUE(w.file.empty());
        }
        Written exact = run_conversion(c.conversion, signal_unit(c.header), FORMAT_PCAPNG);
        EXPECT_EQ(exact.packets, 1) << "header " << c.header;
    }
}

namespace {

uint32_t be16_at(const Bytes &b, size_t at)
{
    return (b[at] << 8) | b[at + 1];
}

// The conversions a capture can run, as the conversion table gives them.
struct Conversion_case {
    const char *name;
    Conversion conversion;
};

const Conversion_case conversions[] = {
    {"mtp2", CONVERT_MTP2}, {"mtp2 without fcs", CONVERT_MTP2_WITHOUT_FCS},
    {"lapd", CONVERT_LAPD}, {"aal0", CONVERT_AAL0},
    {"aal2", CONVERT_AAL2}, {"aal5", CONVERT_AAL5},
    {"raw", CONVERT_RAW},
};

// The record of a packet, written out from the file format.
Bytes reference_record(Output_format format, const Bytes &su, const Bytes &packet)
{
    uint32_t low = (be16_at(su, 6) << 16) | be16_at(su, 8);
    return packet_reference::record(format, be16_at(su, 4), low, be16_at(su, 0), packet.data(),
                                    static_cast<uint32_t>(packet.size()));
}

// One signal unit of every length from 0 to the longest, on the run's channels in
// turn, with bytes that differ from unit to unit; after every fifth one a unit of the
// same length whose tag names no channel.
std::vector<Bytes> units_of_every_length(int n_channels)
{
    std::vector<Bytes> units;
    for (int length = 0; length <= MAX_SIGNAL_UNIT; length++) {
        Bytes su(length);
        for (int i = 0; i < length; i++)
            su[i] = static_cast<uint8_t>(length * 31 + i * 7 + (i >> 8));
        for (int tag : {length % n_channels, n_channels + length % 300}) {
            if (length >= 10) {
                su[0] = static_cast<uint8_t>(tag >> 8);
                su[1] = static_cast<uint8_t>(tag);
            }
            units.push_back(su);
            if (length % 5 != 0)
                break;
        }
    }
    return units;
}

Written reference_output(Conversion conversion, Output_format format,
                         const std::vector<Bytes> &units)
{
    Written e;
    Bytes packet;
    for (const Bytes &su : units) {
        if (!reference_packet(conversion, su, &packet))
            continue;
        if (format == FORMAT_PCAPNG && be16_at(su, 0) >= static_cast<uint32_t>(options.n_channels))
            continue;
        Bytes r = reference_record(format, su, packet);
        e.file.insert(e.file.end(), r.begin(), r.end());
        e.packets++;
    }
    return e;
}

// Runs units through the capture loop's conversion of everything buffered, `limit`
// packets at a time at most, from a receive buffer filled by the test. The receive
// buffer holds a cut unit at its end, as a receive leaves it.
Written run_conversions(Conversion conversion, int limit, Output_format format,
                        const std::vector<Bytes> &units)
{
    return written(format, [&](Packet_batch &batch) {
        static Receiver rx;
        receiver_start(&rx, -1);
        Bytes stream = stream_of(units);
        int total = 0;
        size_t sent = 0;
        while (sent < stream.size() || rx.start < rx.end) {
            memmove(rx.buffer, rx.buffer + rx.start, rx.end - rx.start);
            rx.end -= rx.start;
            rx.start = 0;
            size_t n = std::min(stream.size() - sent, RECEIVE_BUFFER_SIZE - rx.end);
            memcpy(rx.buffer + rx.end, stream.data() + sent, n);
            rx.end += n;
            sent += n;
            // What follows the received bytes must not matter.
            memset(rx.buffer + rx.end, 0xA5, sizeof rx.buffer - rx.end);
            for (;;) {
                size_t before = rx.start;
                int packets = convert_buffered(&rx, &batch, conversion, limit);
                EXPECT_LE(packets, limit);
                total += packets;
                if (packets < limit) {
                    // Stopped at the buffer's end: no complete unit is left.
                    size_t left = rx.end - rx.start;
                    EXPECT_TRUE(left < 2 ||
                                left < 2u + ((rx.buffer[rx.start] << 8) | rx.buffer[rx.start + 1]));
                    break;
                }
                if (rx.start == before)
                    break;
            }
            if (n == 0 && rx.start < rx.end) {
                ADD_FAILURE() << "units left that never complete";
                break;
            }
        }
        return total;
    });
}

// Runs units through the conversion one at a time, each alone in the receive buffer.
Written run_each_alone(Conversion conversion, Output_format format, const std::vector<Bytes> &units)
{
    return written(format, [&](Packet_batch &batch) {
        int packets = 0;
        for (const Bytes &su : units)
            packets += convert_alone(&batch, conversion, su);
        return packets;
    });
}

// The runs of the capture loop's conversion, at each limit, make exactly `want`.
void expect_runs_give(const Written &want, const Conversion_case &c, Output_format format,
                      const std::vector<Bytes> &units, std::initializer_list<int> limits)
{
    for (int limit : limits) {
        Written runs = run_conversions(c.conversion, limit, format, units);
        EXPECT_EQ(runs.packets, want.packets)
            << c.name << " format " << format << " limit " << limit;
        EXPECT_TRUE(runs.file == want.file)
            << c.name << " format " << format << " limit " << limit << ": " << runs.file.size()
            << " bytes, " << want.file.size() << " expected";
    }
}

}  // namespace

// Every signal-unit length, every conversion, both file formats: the packets and
// records exactly as the conversion table and the file format give them, short units
// and (in pcapng) units of a tag that names no channel left out and not counted.
TEST(SigtapConvert, EveryUnitLengthOfEveryConversion)
{
    options.vpi = 0x1A5;  // only the low 8 bits go into the AAL5 pseudo-header
    options.vci = 0x12345;
    options.n_channels = 5;
    std::vector<Bytes> units = units_of_every_length(options.n_channels);
    testing::internal::CaptureStderr();  // the once-per-tag report of unknown tags
    for (const Conversion_case &c : conversions) {
        for (Output_format format : {FORMAT_PCAPNG, FORMAT_CLASSIC}) {
            Written want = reference_output(c.conversion, format, units);
            Written each = run_each_alone(c.conversion, format, units);
            EXPECT_EQ(each.packets, want.packets) << c.name << " format " << format;
            EXPECT_TRUE(each.file == want.file) << c.name << " format " << format;
            expect_runs_give(want, c, format, units, {INT_MAX, 1, 7});
        }
    }
    testing::internal::GetCapturedStderr();
}

// Many of the shortest units that make a packet, which weigh the most in the batch for
// the stream they take, batch after batch: among them units one byte shorter and one
// byte longer, a few long ones and, in pcapng, units of a tag that names no channel.
// Runs stop at the limits and where the batch is full exactly as one unit at a time.
TEST(SigtapConvert, BatchAfterBatchOfTheShortestUnits)
{
    options.vpi = 0;
    options.vci = 5;
    options.n_channels = 3;
    testing::internal::CaptureStderr();  // the once-per-tag report of unknown tags
    for (const Conversion_case &c : conversions) {
        Bytes packet;
        int shortest = 0;
        while (!reference_packet(c.conversion, signal_unit(shortest), &packet))
            shortest++;
        std::vector<Bytes> units;
        for (int i = 0; i < 100000; i++) {
            int length = shortest + (i % 101 == 0 ? -1 : 0) + (i % 103 == 0 ? 1 : 0) +
                         (i % 5003 == 0 ? MAX_SIGNAL_UNIT - shortest : 0);
            int tag = i % 97 == 0 ? options.n_channels + i % 7 : i % options.n_channels;
            units.push_back(signal_unit(length, tag, 1711539946123ull + i, i));
        }
        for (Output_format format : {FORMAT_PCAPNG, FORMAT_CLASSIC}) {
            Written want = reference_output(c.conversion, format, units);
            expect_runs_give(want, c, format, units, {INT_MAX, 1, 7, 4099});
        }
    }
    testing::internal::GetCapturedStderr();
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
        Bytes stream = stream_of({su});
        ASSERT_EQ(write(unit, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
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

TEST(SigtapReception, UnitsAreTakenUpToTheLimitAndShortOnesSkipped)
{
    options.n_channels = 5;
    Data_pair data;
    Idle_control control;
    data.send_unit(signal_unit(13));
    data.send_unit({});  // length 0: nothing more to read for it
    data.send_unit(signal_unit(MAX_SIGNAL_UNIT));
    data.send_unit(signal_unit(11, 4));

    static Receiver rx;
    receiver_start(&rx, data.client);
    char name[] = "/tmp/sigtap_rx_XXXXXX";
    close(mkstemp(name));
    static Packet_batch batch;
    batch_start(&batch, platform_create_file(name), FORMAT_PCAPNG);
    // The unit of length 0 is skipped within the second run, which goes on to the next.
    std::vector<int> results;
    for (int i = 0; i < 3; i++)
        results.push_back(reception_run(&control.api, &rx, &batch, CONVERT_MTP2, 1));
    batch_flush(&batch);
    platform_close(batch.handle);
    EXPECT_EQ(results, (std::vector<int>{1, 1, 1}));

    Bytes file = packet_reference::file_bytes(name);
    unlink(name);
    EXPECT_EQ(count_packets(file), 3);
    // The quiet second afterwards ends a run without a packet.
    EXPECT_EQ(reception_run(&control.api, &rx, &batch, CONVERT_MTP2, 1), 0);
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
                reception_run(&control.api, &rx, &batch, CONVERT_MTP2, INT_MAX);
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
        api.control_socket = -1;  // closed by the reader after a failed read
        wait_for_packet(&api, data.client);
    });
    EXPECT_TRUE(child.paused_in_die);
    EXPECT_EQ(child.err, "internal error---select() returned error\n"
                         "Press ^c (or wait 30 seconds)\n");
}

// The capture loop's runs: everything buffered is converted in one run, up to the
// packet limit, and what the batch holds reaches the file before the run waits for
// more data (a reader sees every packet while the program waits).
TEST(SigtapReception, RunsConvertWhatIsBufferedAndHandItOverBeforeWaiting)
{
    options.n_channels = 1;
    Data_pair data;
    Idle_control control;
    for (int i = 0; i < 10; i++)
        data.send_unit(signal_unit(13 + i));
    char name[] = "/tmp/sigtap_runs_XXXXXX";
    close(mkstemp(name));
    static Receiver rx;
    static Packet_batch batch;
    receiver_start(&rx, data.client);
    batch_start(&batch, platform_create_file(name), FORMAT_PCAPNG);
    std::vector<int> results;
    for (int limit : {4, 4, 4})
        results.push_back(reception_run(&control.api, &rx, &batch, CONVERT_MTP2, limit));
    EXPECT_EQ(results, (std::vector<int>{4, 4, 2}));
    size_t expected = 0;
    for (int i = 0; i < 10; i++)
        expected += 32 + round_up_32_bit(3 + i);
    // Nothing is buffered now: the next run hands the batch over, then waits; the unit
    // sends once the file holds every record (or gives up after ten seconds).
    bool seen_before_the_unit_sent = false;
    std::thread unit([&] {
        for (int i = 0; i < 1000 && !seen_before_the_unit_sent; i++) {
            struct stat st;
            if (stat(name, &st) == 0 && static_cast<size_t>(st.st_size) == expected)
                seen_before_the_unit_sent = true;
            else
                usleep(10000);
        }
        data.send_unit(signal_unit(20));
    });
    int last = 0;  // the unit may arrive in pieces: a run ends at a cut unit
    for (int i = 0; i < 5 && last == 0; i++)
        last = reception_run(&control.api, &rx, &batch, CONVERT_MTP2, INT_MAX);
    unit.join();
    EXPECT_TRUE(seen_before_the_unit_sent);
    EXPECT_EQ(last, 1);
    batch_flush(&batch);
    platform_close(batch.handle);
    Bytes file = packet_reference::file_bytes(name);
    unlink(name);
    EXPECT_EQ(count_packets(file), 11);
    EXPECT_EQ(file.size(), expected + 32 + 12);
}
