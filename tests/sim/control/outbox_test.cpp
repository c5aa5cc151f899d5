// SPDX-License-Identifier: BSD-2-Clause
// A connection's queue and writer: messages go out whole and in order, a message larger
// than the bound still goes out, and a peer that stops reading is dropped once its queue
// passes the bound, without anyone who queues a message waiting for it.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "control/outbox.h"

namespace {

struct Pair {
    int unit = -1;  // the outbox writes here
    int peer = -1;  // the client's end
    Pair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            unit = fds[0];
            peer = fds[1];
        }
    }
    ~Pair()
    {
        close(unit);
        close(peer);
    }
};

// Everything the peer receives until the other end is shut down or closed.
std::string read_to_end(int fd)
{
    std::string all;
    char chunk[65536];
    ssize_t n;
    while ((n = recv(fd, chunk, sizeof chunk, 0)) > 0)
        all.append(chunk, size_t(n));
    return all;
}

}  // namespace

TEST(SimOutbox, SendsWholeMessagesInOrder)
{
    Pair pair;
    ASSERT_GE(pair.unit, 0);
    Outbox box;
    ASSERT_TRUE(outbox_start(box, pair.unit));
    std::string received;
    std::thread reader([&] { received = read_to_end(pair.peer); });
    std::string expected;
    for (int i = 0; i < 2000; i++) {
        std::string message =
            "<message n='" + std::to_string(i) + "'/>" + std::string(size_t(i % 700), 'x');
        expected += message;
        ASSERT_TRUE(outbox_put(box, message)) << i;
    }
    outbox_finish(box);
    EXPECT_FALSE(outbox_put(box, "late")) << "nothing is taken once finished";
    Outbox second;  // a message goes into an empty queue however large it is
    std::string huge(3 * outbox_limit, 'h');
    ASSERT_TRUE(outbox_start(second, pair.unit));
    ASSERT_TRUE(outbox_put(second, huge));
    outbox_finish(second);
    shutdown(pair.unit, SHUT_WR);
    reader.join();
    EXPECT_EQ(received.size(), expected.size() + huge.size());
    EXPECT_TRUE(received == expected + huge) << "in order and whole";
}

TEST(SimOutbox, DropsAPeerThatStopsReading)
{
    Pair pair;
    ASSERT_GE(pair.unit, 0);
    Outbox box;
    ASSERT_TRUE(outbox_start(box, pair.unit));
    const std::string message(64 * 1024, 'm');
    size_t taken = 0;
    while (outbox_put(box, message)) {
        taken += message.size();
        ASSERT_LT(taken, 64 * outbox_limit) << "never dropped";
    }
    EXPECT_GE(taken, outbox_limit) << "the queue holds up to its bound";
    EXPECT_FALSE(box.open);
    EXPECT_FALSE(outbox_put(box, "after")) << "a dropped connection takes nothing more";
    outbox_finish(box);                             // returns although nobody reads
    std::string received = read_to_end(pair.peer);  // ends: the unit's end was shut down
    EXPECT_LT(received.size(), taken) << "what was queued when it was dropped is not sent";
}

TEST(SimOutbox, DropsTheConnectionWhenTheClientIsGone)
{
    Pair pair;
    ASSERT_GE(pair.unit, 0);
    Outbox box;
    ASSERT_TRUE(outbox_start(box, pair.unit));
    close(pair.peer);
    pair.peer = -1;
    bool dropped = false;
    for (int i = 0; i < 1000 && !dropped; i++) {
        dropped = !outbox_put(box, "<event/>");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(dropped) << "the failed write drops the connection";
    outbox_finish(box);
}

TEST(SimOutbox, AnAbortWakesAFinishWaitingOnAPeerThatReadsNothing)
{
    Pair pair;
    ASSERT_GE(pair.unit, 0);
    Outbox box;
    ASSERT_TRUE(outbox_start(box, pair.unit));
    ASSERT_TRUE(outbox_put(box, std::string(3 * outbox_limit, 'a')));  // more than a socket holds
    std::atomic<bool> finished{false};
    std::thread session([&] {
        outbox_finish(box);  // the last messages, to a peer that never reads them
        finished = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(finished) << "the writer still waits for the peer";
    outbox_drop(box);  // a restart's drop leaves a finishing connection to finish
    outbox_abort(box);
    for (int i = 0; i < 2000 && !finished; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(finished) << "the abort woke the writer";
    if (!finished)
        shutdown(pair.unit, SHUT_RDWR);  // lets the test end
    session.join();
    outbox_close(box);
    outbox_close(box);  // once only: the descriptor may be another's by now
    pair.unit = -1;
}
