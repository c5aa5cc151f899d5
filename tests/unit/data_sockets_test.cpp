// SPDX-License-Identifier: BSD-2-Clause
// Data sockets: ports chosen by the system, the 2-second accept, and the check that
// only the unit (the control connection's peer) may open a data connection.
#include "child_process.h"
#include "loopback.h"
#include "platform.h"
#include "socket_pair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time during a test cannot distort the
// result.
double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// True when the socket reads end-of-stream within a second (the other side closed it).
bool closed_by_peer(int s)
{
    // Waiting first keeps the check bounded: on a connection that is open but silent, a direct
    // read would block, while this gives up after 1000 ms and returns false. A read of 0 bytes is
    // the end of the stream.
    int readable = 0;
    char byte;
    return platform_wait_readable(&s, 1, 1000, &readable) == 1 && platform_recv(s, &byte, 1) == 0;
}

// One byte read within a second, or -1.
int byte_within_a_second(int s)
{
    int readable = 0;
    // Unsigned, so a received byte is returned as 0 to 255 and cannot be mistaken for the -1 of a
    // failure. A signed 0xff would look the same as one.
    unsigned char byte;
    if (platform_wait_readable(&s, 1, 1000, &readable) != 1 || platform_recv(s, &byte, 1) != 1)
        return -1;
    return byte;
}

}  // namespace

TEST(ListenSockets, GetDistinctNonzeroPorts)
{
    int first_port = 0, second_port = 0;
    int first = vexa_make_listen_socket(&first_port);
    int second = vexa_make_listen_socket(&second_port);
    EXPECT_GE(first, 0);
    EXPECT_GE(second, 0);
    EXPECT_GT(first_port, 0);
    EXPECT_GT(second_port, 0);
    EXPECT_NE(first_port, second_port);
    // The UDP port is not compared with the other two, because UDP and TCP number their ports
    // separately and may use the same number.
    int udp_port = 0;
    int udp = vexa_make_udp_socket(&udp_port);
    EXPECT_GT(udp_port, 0);
    // The ports really are the sockets' own: a connection to the first arrives there.
    int client = connect_from("127.0.0.1", first_port);
    int readable = 0;
    // A listening socket becomes readable when a connection is waiting, so the arrival is seen
    // without accepting it.
    EXPECT_EQ(platform_wait_readable(&first, 1, 2000, &readable), 1);
    for (int s : {client, first, second, udp})
        platform_close_socket(s);
}

TEST(Accept, TakesAConnectionMadeBeforeTheWaitAtOnce)
{
    std::string unit = fresh_loopback_address();
    // The pair supplies the control connection. Its peer address is the one that
    // vexa_wait_for_accept compares a caller with, so it has to be the address used in
    // connect_from below.
    Socket_pair peer(unit.c_str());
    int port = 0;
    int listener = vexa_make_listen_socket(&port);
    // The system completes the connection and queues it on the listener although nobody has
    // accepted yet. The wait below must find it there and return well before its two seconds are
    // over.
    int unit_side = connect_from(unit, port);
    Clock::time_point start = Clock::now();
    int data = vexa_wait_for_accept(&peer.api, listener);
    EXPECT_LT(seconds_since(start), 0.5);
    ASSERT_GE(data, 0);
    // Blocking, and connected to the unit's side.
    EXPECT_EQ(platform_send(unit_side, "su", 2), 2);
    char got[2];
    EXPECT_EQ(platform_recv(data, got, 2), 2);
    EXPECT_EQ(std::string(got, 2), "su");
    for (int s : {data, unit_side, listener})
        platform_close_socket(s);
}

TEST(Accept, RefusesAStrangerAndStillTakesTheUnit)
{
    std::string unit = fresh_loopback_address(), stranger = fresh_loopback_address();
    Socket_pair peer(unit.c_str());
    int port = 0;
    int listener = vexa_make_listen_socket(&port);
    // The stranger connects first and is therefore at the head of the queue. The wait has to turn
    // it away and go on waiting, because the unit connects only 300 ms later.
    int stranger_side = connect_from(stranger, port);
    int unit_side = -1;
    std::thread late_unit([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        unit_side = connect_from(unit, port);
    });
    Clock::time_point start = Clock::now();
    int data = vexa_wait_for_accept(&peer.api, listener);
    // Joined before any ASSERT, since returning early with a running thread object would terminate
    // the program. The join also makes unit_side, which the thread writes, ready to be read.
    late_unit.join();
    EXPECT_LT(seconds_since(start), 1.5);
    ASSERT_GE(data, 0);
    EXPECT_TRUE(closed_by_peer(stranger_side)) << "the stranger's connection was kept";
    EXPECT_EQ(platform_send(unit_side, "x", 1), 1);
    // The byte was written on the unit's side, so receiving it here shows which of the two
    // connections was accepted.
    EXPECT_EQ(byte_within_a_second(data), 'x') << "the data socket is not the unit's";
    for (int s : {data, unit_side, stranger_side, listener})
        platform_close_socket(s);
}

TEST(Accept, NoConnectionWithinTwoSecondsEndsTheProgram)
{
    struct Case {
        const char *what;
        // With a stranger connecting, the wait has something to accept but must still time out. A
        // refused connection counts neither as success nor as a reason to wait much longer.
        bool stranger_connects;
    } cases[] = {{"nobody", false}, {"only a stranger", true}};
    std::string unit = fresh_loopback_address(), stranger = fresh_loopback_address();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Socket_pair peer(unit.c_str());
        Clock::time_point start = Clock::now();
        Child_outcome child = run_in_child([&] {
            int port = 0;
            int listener = vexa_make_listen_socket(&port);
            if (c.stranger_connects)
                connect_from(stranger, port);
            vexa_wait_for_accept(&peer.api, listener);
        });
        double took = seconds_since(start);
        EXPECT_TRUE(child.paused_in_die);
        EXPECT_EQ(child.err, "unable to accept socket, timed out (is this host firewalled?)\n"
                             "Press ^c (or wait 30 seconds)\n");
        // The lower bound proves that the full two seconds were waited, with a little tolerance.
        // The upper one leaves room for starting the child and is far below the 30 seconds of die,
        // so the child is not waited for to the end of that pause.
        EXPECT_GT(took, 1.9);
        EXPECT_LT(took, 4.0);
    }
}

TEST(Accept, AFailedWaitEndsTheProgram)
{
    Socket_pair peer;
    // An invalid listener makes the wait itself fail at once. The message differs from the one for
    // a timeout, which keeps the two causes apart.
    Child_outcome child = run_in_child([&] { vexa_wait_for_accept(&peer.api, -1); });
    EXPECT_TRUE(child.paused_in_die);
    EXPECT_EQ(child.err, "unabled to accept socket\nPress ^c (or wait 30 seconds)\n");
}
