// SPDX-License-Identifier: BSD-2-Clause
// Data sockets: the client listens (TCP) or binds (UDP) on a port the system picks,
// names it in a job command, and the unit connects or sends to it.

#define VEXA_SOURCE_FILE "vexa_apilib"
#include "platform.h"
#include "vexa_api.h"

#include <chrono>
#include <cstring>

// The data connection has to arrive within this time of the job's answer.
static const std::chrono::milliseconds ACCEPT_LIMIT{2000};

void set_nonblocking(int socket, int flag)
{
    int result = platform_set_nonblocking(socket, flag);
    vexa_assert(result == 0);
}

// Reads back the port the system chose for a bound socket.
static int bound_port(int s)
{
    uint16_t port = 0;
    size_t addr_size = 0, expected_size = 0;
    int result = platform_local_port(s, &port, &addr_size, &expected_size);
    vexa_assert(result == 0);
    // The platform layer knows the size of an IPv4 socket address; the check keeps
    // the text it has always been reported with.
    if (addr_size != expected_size)
        vexa_assert_fail("addr_size == sizeof addr", VEXA_SOURCE_FILE, __LINE__);
    return port;
}

int vexa_make_listen_socket(int *port_out)
{
    int s = platform_tcp_socket();
    vexa_assert(s >= 0);
    int result = platform_bind(s, nullptr, 0);
    vexa_assert(result == 0);
    result = platform_listen(s, 1);
    vexa_assert(result == 0);
    set_nonblocking(s, 1);
    *port_out = bound_port(s);
    return s;
}

int vexa_make_udp_socket(int *port_out)
{
    int s = platform_udp_socket();
    vexa_assert(s >= 0);
    int result = platform_bind(s, nullptr, 0);
    vexa_assert(result == 0);
    *port_out = bound_port(s);
    return s;
}

// 1 when the data connection comes from the same address as the control
// connection's peer, which is the unit.
static int from_the_unit(VEXA_api *api, const platform_ipv4 *peer)
{
    platform_ipv4 unit;
    if (platform_peer_address(api->control_socket, &unit) != 0)
        return 0;
    return memcmp(unit.octets, peer->octets, sizeof unit.octets) == 0;
}

int vexa_wait_for_accept(VEXA_api *api, int listen_socket)
{
    vexa_assert(api);
    // One deadline bounds the whole wait, also when connections from other hosts
    // are turned away on the way.
    auto deadline = std::chrono::steady_clock::now() + ACCEPT_LIMIT;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        int left_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        int readable = 0;
        int waited = platform_wait_readable(&listen_socket, 1, left_ms, &readable);
        if (waited == 0)
            die("unable to accept socket, timed out (is this host firewalled?)");
        if (waited < 0)
            die("unabled to accept socket");
        platform_ipv4 peer;
        int s = platform_accept(listen_socket, &peer);
        if (s < 0)
            die("unable to accept socket (possibly blocked by a firewall)");
        if (from_the_unit(api, &peer)) {
            set_nonblocking(s, 0);
            return s;
        }
        platform_close_socket(s);
    }
}
