// SPDX-License-Identifier: BSD-2-Clause
// A line job's data connection over a socket pair: what it takes from the client and
// hands to it, the client's close, and its opening once through the link's opener.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "data/job_data.h"

namespace {

struct Pair {
    int client = -1, unit = -1;
    Pair()
    {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        client = ends[0];
        unit = ends[1];
    }
    ~Pair()
    {
        if (client >= 0)
            close(client);
        close(unit);
    }
    void close_client()
    {
        close(client);
        client = -1;
    }
};

}  // namespace

TEST(SimJobData, TakesWhatTheClientSentWithoutWaitingThenItsClose)
{
    Pair p;
    Job_stop stop;
    Socket_job_data data(stop, Job_records::octets, p.unit);
    ASSERT_TRUE(data.open());
    uint8_t buffer[16];
    EXPECT_EQ(data.take(buffer, sizeof buffer), 0);  // nothing yet: no wait, no close
    ASSERT_EQ(write(p.client, "abcdef", 6), 6);
    EXPECT_EQ(data.take(buffer, 4), 4);  // at most the room given
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 4), "abcd");
    EXPECT_EQ(data.take(buffer, sizeof buffer), 2);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 2), "ef");
    EXPECT_TRUE(data.still_open());
    p.close_client();
    EXPECT_EQ(data.take(buffer, sizeof buffer), -1);
    EXPECT_FALSE(data.still_open());
}

TEST(SimJobData, GivesTheClientAllItIsHanded)
{
    Pair p;
    Job_stop stop;
    Socket_job_data data(stop, Job_records::octets, p.unit);
    std::vector<uint8_t> bytes(100000);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = uint8_t(i * 7);
    std::vector<uint8_t> got;
    std::thread reader([&] {
        uint8_t chunk[4096];
        while (got.size() < bytes.size()) {
            ssize_t n = read(p.client, chunk, sizeof chunk);
            if (n <= 0)
                break;
            got.insert(got.end(), chunk, chunk + n);
        }
    });
    EXPECT_TRUE(data.give(bytes));
    reader.join();
    EXPECT_EQ(got, bytes);
    p.close_client();
    // Once the client has gone, what is handed cannot go out.
    const uint8_t more[] = {1, 2, 3};
    bool gone = false;
    for (int i = 0; i < 10 && !gone; i++)
        gone = !data.give(more);
    EXPECT_TRUE(gone);
}

TEST(SimJobData, OpensOnceThroughItsOpener)
{
    Pair p;
    Job_stop stop;
    int calls = 0;
    Socket_job_data data(stop, Job_records::octets, [&] {
        calls++;
        return p.unit;
    });
    EXPECT_EQ(data.ready_fd(), -1);  // nothing to wait on before it is open
    EXPECT_TRUE(data.open());
    EXPECT_TRUE(data.open());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(data.fd(), p.unit);
    EXPECT_EQ(data.ready_fd(), p.unit);
}

TEST(SimJobData, ARefusedConnectionIsNotTriedAgain)
{
    Job_stop stop;
    int calls = 0;
    Socket_job_data data(stop, Job_records::octets, [&] {
        calls++;
        return -1;
    });
    EXPECT_FALSE(data.open());
    EXPECT_FALSE(data.open());
    EXPECT_EQ(calls, 1);
    uint8_t buffer[4];
    EXPECT_EQ(data.take(buffer, sizeof buffer), -1);
    EXPECT_FALSE(data.give(std::span<const uint8_t>(buffer, 4)));
    EXPECT_FALSE(data.still_open());
}

TEST(SimJobData, DecodesAndEncodesTheRecordsOfItsJobsType)
{
    Job_stop stop;
    Socket_job_data lapd(stop, job_records("lapd_layer"), -1);
    Socket_job_data fr(stop, job_records("fr_layer"), -1);
    Socket_job_data player(stop, job_records("player"), -1);
    const std::vector<uint8_t> primitive = {0x00, 0x07, 0x00, 0x05, 0x21, 0x01, 0x00, 0x00, 0x42};
    Line_record p = lapd.decode(primitive);
    EXPECT_EQ(p.size, primitive.size());
    EXPECT_EQ(p.opcode, DL_DATA_REQUEST);
    EXPECT_EQ(std::vector<uint8_t>(p.body.begin(), p.body.end()), std::vector<uint8_t>{0x42});
    EXPECT_EQ(lapd.encode(5, DL_DATA_REQUEST, p.body), primitive);
    const std::vector<uint8_t> frame = {0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x42};
    Line_record f = fr.decode(frame);
    EXPECT_EQ(f.size, frame.size());
    EXPECT_EQ(f.refused, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(f.body.begin(), f.body.end()), std::vector<uint8_t>{0x42});
    EXPECT_EQ(fr.record_most(), 306u);
    EXPECT_EQ(lapd.record_most(), 308u);
    Line_record o = player.decode(frame);  // bare octets: all of it, as it came
    EXPECT_EQ(o.size, frame.size());
    EXPECT_EQ(player.encode(0, 0, frame), frame);
}
