// SPDX-License-Identifier: BSD-2-Clause
// sigtap's destinations, rotation rule, source list and signalling-event lines, and the
// capture loop it shares with the capture interface.
#include "capture.h"
#include "child_process.h"
#include "pcap_writer.h"
#include "setup.h"
#include "signal_units.h"
#include "socket_pair.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

TEST(SigtapDestination, NumberedFileNames)
{
    char dir[] = "/tmp/sigtap_dest_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string base = std::string(dir) + "/capture.pcapng";
    Capture_options o = {};
    o.filename = base.c_str();
    struct Case {
        int number;
        const char *suffix;
    } cases[] = {{1, "_00001"}, {99999, "_99999"}, {100000, "_100000"}};
    for (const Case &c : cases) {
        int number = c.number;
        testing::internal::CaptureStderr();
        platform_handle h = open_packet_file(&o, &number);
        std::string err = testing::internal::GetCapturedStderr();
        platform_close(h);
        std::string name = base + c.suffix;
        EXPECT_EQ(err, "saving to file " + name + "\n");
        EXPECT_EQ(access(name.c_str(), F_OK), 0) << name;
        EXPECT_EQ(number, c.number + 1);
        unlink(name.c_str());
    }
    // With -s the file is named as written, and still counts.
    o.stop_at_rotation = 1;
    o.time_suffix = TIME_SUFFIX_UTC;
    int number = 1;
    testing::internal::CaptureStderr();
    platform_close(open_packet_file(&o, &number));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "saving to file " + base + "\n");
    EXPECT_EQ(number, 2);
    unlink(base.c_str());
    rmdir(dir);
}

TEST(SigtapDestination, TimeSuffix)
{
    Capture_options o = {};
    char buffer[40] = "junk";
    make_file_timestamp(&o, buffer);
    EXPECT_STREQ(buffer, "");
    for (Time_suffix suffix : {TIME_SUFFIX_UTC, TIME_SUFFIX_LOCAL}) {
        o.time_suffix = suffix;
        make_file_timestamp(&o, buffer);
        EXPECT_TRUE(std::regex_match(buffer, std::regex("_20[0-9]{2}(0[1-9]|1[0-2])[0-3][0-9]"
                                                        "[0-2][0-9][0-5][0-9][0-6][0-9]")))
            << buffer;
    }
}

TEST(SigtapDestination, FileThatCannotBeCreatedEndsAtOnce)
{
    Child_outcome child = run_in_child([] {
        platform_handle h;
        open_file_for_writing(&h, "/nonexistent-dir/capture");
    });
    EXPECT_FALSE(child.paused_in_die);
    EXPECT_TRUE(child.exited);
    EXPECT_EQ(child.exit_status, 255);
    EXPECT_EQ(child.err, "unable to open /nonexistent-dir/capture for writing. Aborting.\n");
}

TEST(SigtapRotation, KeepCapturing)
{
    Capture_options none = {}, packets = {}, both = {};
    packets.rotate_packets = 3;
    both.rotate_packets = 3;
    both.rotate_seconds = 1;
    EXPECT_TRUE(keep_capturing(1000000, &none));
    EXPECT_TRUE(keep_capturing(2, &packets));
    EXPECT_FALSE(keep_capturing(3, &packets));
    // With a packet limit the time limit is not consulted, even once it has passed.
    init_timer(0);
    platform_sleep_ms(5);
    EXPECT_TRUE(keep_capturing(2, &both));

    Capture_options duration = {};
    duration.rotate_seconds = 1;
    init_timer(1);
    EXPECT_TRUE(keep_capturing(0, &duration));
    platform_sleep_ms(1100);
    EXPECT_FALSE(keep_capturing(0, &duration));  // fired: this file ends, the timer restarts
    EXPECT_TRUE(keep_capturing(0, &duration));
}

TEST(SigtapSetup, SourceListIsSortedAndDistinct)
{
    Channel channels[] = {
        {"2A", {1}, 1}, {"1A", {1}, 1}, {"10A", {1}, 1}, {"2A", {2}, 1}, {"pcm55", {1}, 1}};
    const char *names[MAX_SOURCES];
    int n = 0;
    build_sources_list(channels, 5, names, &n);
    std::vector<std::string> got(names, names + n);
    EXPECT_EQ(got, (std::vector<std::string>{"10A", "1A", "2A", "pcm55"}));
}

namespace {
std::vector<std::string> passed_on;
void recording_handler(VEXA_api *, VEXA_resp *event)
{
    passed_on.push_back(std::to_string(event->children[0].type));
}
}  // namespace

TEST(SigtapSetup, SignallingEventLines)
{
    struct Case {
        const char *event;
        const char *line;  // after the timestamp; empty: nothing printed
        bool passed_on;
    } cases[] = {
        {"<event><mtp2_message id='m2mo0' value='in_service'/></event>",
         "signalling job m2mo0 changed state to 'in_service'\n", false},
        {"<event><lapd_message id='ldmo4' value='multiple_frame_established'/></event>",
         "signalling job ldmo4 changed state to 'multiple_frame_established'\n", false},
        {"<event><atm_message id='a5mo1' value='up'/></event>",
         "signalling job a5mo1 changed state to 'up'\n", false},
        {"<event><f_relay_message id='frly2' value='down'/></event>",
         "signalling job frly2 changed state to 'down'\n", false},
        {"<event><mtp2_message value='in_service'/></event>",
         "signalling job  changed state to 'in_service'\n", false},
        {"<event><sdh_message name='sdh1' state='LOS'/></event>", "", false},
        {"<event><l1_message name='pcm1A' state='OK'/></event>", "", true},
    };
    for (const Case &c : cases) {
        passed_on.clear();
        default_event_handler = recording_handler;
        VEXA_api api = {};
        VEXA_resp *event = vexa_parse(c.event);
        testing::internal::CaptureStderr();
        event_handler(&api, event);
        std::string err = testing::internal::GetCapturedStderr();
        vexa_free_resp(event);
        EXPECT_EQ(passed_on.size(), c.passed_on ? 1u : 0u) << c.event;
        if (*c.line) {
            EXPECT_TRUE(std::regex_match(err, std::regex("\\w{3} \\w{3} [ 0-9][0-9] "
                                                         "[0-9:]{8} [0-9]{4} (.|\\n)*")))
                << err;
            EXPECT_EQ(err.substr(25), c.line);
        } else {
            EXPECT_EQ(err, "") << c.event;
        }
    }
}

TEST(SigtapSetup, HardwareDescriptionKeepsNineCharactersOfTheArchitecture)
{
    struct Case {
        const char *architecture, *description;
    } cases[] = {
        {"vexa2.1", "sigtap (Melquor vexa2.1 172.16.1.10)"},
        {"orla3.0ab", "sigtap (Melquor orla3.0ab 172.16.1.10)"},
        {"vexa2.1-long-name", "sigtap (Melquor vexa2.1-l 172.16.1.10)"},
    };
    for (const Case &c : cases) {
        Socket_pair peer;
        peer.answer(std::string("<state><resource name='board'><attribute name='architecture' "
                                "value='") +
                    c.architecture + "'/></resource></state>");
        read_hw_description(&peer.api, "172.16.1.10");
        EXPECT_STREQ(hw_description, c.description);
        EXPECT_EQ(peer.command(), "<query><resource name='board'/></query>");
    }
}

TEST(SigtapDestination, PipeNameOfAnOrdinaryFileIsRefusedAndTheFileKept)
{
    char dir[] = "/tmp/sigtap_pipe_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/isup.1";
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("keep me", f);
    fclose(f);
    std::string name = "\\\\.\\pipe\\" + path;
    Child_outcome child = run_in_child([&name] { open_windows_pipe(name.c_str()); });
    EXPECT_TRUE(child.paused_in_die);
    EXPECT_EQ(child.err, "Unable to create a named pipe. Giving up.\n"
                         "Press ^c (or wait 30 seconds)\n");
    char content[16] = {};
    f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_NE(fgets(content, sizeof content, f), nullptr);
    fclose(f);
    EXPECT_STREQ(content, "keep me");
    unlink(path.c_str());
    rmdir(dir);
}

namespace {

// A data connection holding a whole stream, ended: the unit has sent it and closed.
struct Sent_stream {
    int fds[2];
    explicit Sent_stream(const std::vector<uint8_t> &stream)
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        int size = 4 * 1024 * 1024;
        setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        EXPECT_EQ(write(fds[0], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
        shutdown(fds[0], SHUT_WR);
    }
    ~Sent_stream()
    {
        close(fds[0]);
        close(fds[1]);
    }
};

void put_unit(std::vector<uint8_t> &stream, int length, int tag, uint32_t ms)
{
    signal_units::Bytes su(length);
    for (int i = 0; i < length; i++) {
        uint8_t b = static_cast<uint8_t>(i * 3 + length);
        if (i < 2)
            b = static_cast<uint8_t>(tag >> (8 - 8 * i));
        else if (i < 6)
            b = 0;
        else if (i < 10)
            b = static_cast<uint8_t>(ms >> (24 - 8 * (i - 6)));
        su[i] = b;
    }
    signal_units::Bytes framed = signal_units::stream_of({su});
    stream.insert(stream.end(), framed.begin(), framed.end());
}

// The options of a run on one channel (1A:16) into `filename`, and its section header's
// text.
void start_one_channel_run(const char *filename)
{
    set_default_options(&options);
    options.filename = filename;
    static char span[] = "1A";
    options.channels[0] = {span, {16}, 1};
    options.n_channels = 1;
    snprintf(hw_description, sizeof hw_description, "sigtap (test)");
}

std::vector<std::string> tshark_lines(const std::string &path, const std::string &fields)
{
    std::string command = "tshark -r " + path + " -T fields " + fields + " 2>/dev/null";
    FILE *p = popen(command.c_str(), "r");
    std::vector<std::string> lines;
    char line[512];
    while (p != nullptr && fgets(line, sizeof line, p) != nullptr)
        lines.push_back(line);
    EXPECT_EQ(p == nullptr ? -1 : pclose(p), 0) << command;
    return lines;
}

}  // namespace

// Thousands of units arrive in one receive; with -n packets:N every file still holds
// exactly N packets (units too short, and in pcapng those of a tag that names no
// channel, not counted), in order, each file with its own header, also when the stream
// ends mid-file.
TEST(SigtapRotation, PacketLimitIsExactWithManyUnitsBuffered)
{
    std::vector<uint8_t> stream;
    std::vector<std::string> all, named;  // tshark's lines: every unit, channel 0's only
    for (int i = 0; i < 2500; i++) {
        put_unit(stream, 13 + i % 9, 0, 1000u * static_cast<uint32_t>(i));
        all.push_back(std::to_string(i) + ".000000000\t" + std::to_string(3 + i % 9) + "\n");
        named.push_back(all.back());
        if (i % 100 == 7)
            put_unit(stream, 9, 0, 0);  // shorter than the MTP-2 header
        if (i % 100 == 50) {
            put_unit(stream, 15, 3, 5);  // a tag that names no channel
            all.push_back("0.005000000\t5\n");
        }
    }
    for (Output_format format : {FORMAT_PCAPNG, FORMAT_CLASSIC}) {
        const std::vector<std::string> &written = format == FORMAT_PCAPNG ? named : all;
        for (int single : {0, 1}) {
            char dir[] = "/tmp/sigtap_rotation_XXXXXX";
            ASSERT_NE(mkdtemp(dir), nullptr);
            std::string base = std::string(dir) + "/capture";
            Sent_stream data(stream);
            int control[2];
            ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, control), 0);
            Child_outcome child = run_in_child([&] {
                start_one_channel_run(base.c_str());
                options.format = format;
                options.rotate_packets = 1000;
                options.stop_at_rotation = single;
                VEXA_api api = {};
                api.control_socket = control[0];
                convert_to_pcap(&api, data.fds[1], &options);
            });
            close(control[0]);
            close(control[1]);
            // Numbered files go on until the stream ends; -s returns after one file.
            EXPECT_EQ(child.paused_in_die, !single) << child.err;
            EXPECT_EQ(child.exited, static_cast<bool>(single)) << child.err;
            std::vector<std::string> names;
            if (single) {
                names = {base};
            } else {
                for (size_t n = 1; (n - 1) * 1000 < written.size(); n++) {
                    char suffix[16];
                    snprintf(suffix, sizeof suffix, "_%05zu", n);
                    names.push_back(base + suffix);
                }
                EXPECT_NE(child.err.find("Signal unit socket from VEXA unexpectedly closed"),
                          std::string::npos);
            }
            size_t first = 0;
            for (const std::string &name : names) {
                std::vector<std::string> lines =
                    tshark_lines(name, "-e frame.time_epoch -e frame.len");
                size_t count = std::min<size_t>(1000, written.size() - first);
                EXPECT_EQ(lines, std::vector<std::string>(written.begin() + first,
                                                          written.begin() + first + count))
                    << name << " format " << format;
                first += count;
                unlink(name.c_str());
            }
            std::string after =
                single ? base + "_00001" : base + "_0000" + std::to_string(names.size() + 1);
            EXPECT_EQ(access(after.c_str(), F_OK), -1) << after;
            rmdir(dir);
        }
    }
}

namespace {

// Writes `stream` into the unit end of the data connection in pieces that end at
// `cuts`, waiting `pause_ms` before the piece that starts at `pause_at`.
void send_in_pieces(int unit, const std::vector<uint8_t> &stream, const std::vector<size_t> &cuts,
                    size_t pause_at, unsigned pause_ms)
{
    size_t from = 0;
    for (size_t to : cuts) {
        if (from == pause_at)
            platform_sleep_ms(pause_ms);
        EXPECT_EQ(write(unit, stream.data() + from, to - from), static_cast<ssize_t>(to - from));
        from = to;
        platform_sleep_ms(20);  // each piece its own receive
    }
}

// Returns once the reading end of a connection holds nothing unread.
void wait_until_received(int reader)
{
    int unread = 1;
    for (int i = 0; i < 1000 && unread > 0; i++) {
        if (ioctl(reader, FIONREAD, &unread) != 0 || unread > 0)
            platform_sleep_ms(10);
    }
    EXPECT_EQ(unread, 0);
}

}  // namespace

// The capture loop sigtap's files and the capture interface's stream share goes on
// through units cut across receives and a pause longer than its quiet second, until
// its end condition: sigtap's packet limit (-n packets:9 -s, the limit falling after
// the pause), or the stream's termination request (sent once every byte is received).
TEST(SigtapCaptureLoop, KeepsGoingUntilItsEndCondition)
{
    std::vector<uint8_t> stream;
    std::vector<size_t> starts;
    for (int i = 0; i < 12; i++) {
        starts.push_back(stream.size());
        put_unit(stream, 13 + 7 * i, 0, 1000u * static_cast<uint32_t>(i));
    }
    // Cut inside the first length, inside the first unit's header and in the middle of
    // units 3, 7 (across the pause) and 10.
    size_t pause_at = starts[7] + 9;
    std::vector<size_t> cuts = {1, 7, starts[3] + 20, pause_at, starts[10] + 1, stream.size()};
    struct Caller {
        const char *name;
        bool stream;     // capture_stream ended by a request; else sigtap's convert_to_pcap
        size_t packets;  // what the file holds
        int fcs;         // the bytes of the unit's FCS left out of each packet
    } callers[] = {
        {"sigtap -n packets:9 -s", false, 9, 0},
        {"capture interface", true, 12, 2},
    };
    for (const Caller &c : callers) {
        char dir[] = "/tmp/sigtap_loop_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        std::string name = std::string(dir) + "/capture.pcapng";
        int data[2], control[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, data), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, control), 0);
        Child_outcome child = run_in_child([&] {
            start_one_channel_run(name.c_str());
            VEXA_api api = {};
            api.control_socket = control[0];
            std::thread unit;
            if (c.stream) {
                ASSERT_EQ(platform_catch_termination(), 0);
                unit = std::thread([&] {
                    sigset_t termination;  // the request goes to the waiting loop
                    sigemptyset(&termination);
                    sigaddset(&termination, SIGTERM);
                    pthread_sigmask(SIG_BLOCK, &termination, nullptr);
                    send_in_pieces(data[0], stream, cuts, pause_at, 1300);
                    wait_until_received(data[1]);
                    kill(getpid(), SIGTERM);
                });
                platform_handle handle = platform_create_file(name.c_str());
                capture_stream(&api, data[1], handle, &options, MTP2_WITHOUT_FCS);
                platform_close(handle);
            } else {
                options.rotate_packets = 9;
                options.stop_at_rotation = 1;
                unit = std::thread([&] { send_in_pieces(data[0], stream, cuts, pause_at, 1300); });
                convert_to_pcap(&api, data[1], &options);
            }
            unit.join();
        });
        for (int fd : {data[0], data[1], control[0], control[1]})
            close(fd);
        EXPECT_TRUE(child.exited) << c.name << ": " << child.err;
        EXPECT_EQ(child.exit_status, 0) << c.name;
        std::vector<std::string> want;
        for (size_t i = 0; i < c.packets; i++)
            want.push_back(std::to_string(i) + ".000000000\t" + std::to_string(3 + 7 * i - c.fcs) +
                           "\n");
        EXPECT_EQ(tshark_lines(name, "-e frame.time_epoch -e frame.len"), want) << c.name;
        unlink(name.c_str());
        rmdir(dir);
    }
}
