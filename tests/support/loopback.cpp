// SPDX-License-Identifier: BSD-2-Clause
#include "loopback.h"

#include "platform.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr int UNIT_PORT = 2089;

bool bind_to(int s, const std::string &address, int port)
{
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address.c_str(), &in.sin_addr);
    return bind(s, reinterpret_cast<sockaddr *>(&in), sizeof in) == 0;
}

}  // namespace

// Addresses 127.252.0.0 to 127.255.255.255, picked by process id and a counter.
// The end-to-end harness walks lower ranges, so the two never meet.
std::string fresh_loopback_address()
{
    static unsigned counter = 0;
    unsigned n = (static_cast<unsigned>(getpid()) * 16 + counter++) % (4 * 250 * 250);
    char text[32];
    snprintf(text, sizeof text, "127.%u.%u.%u", 252 + n / 62500, (n / 250) % 250 + 2, n % 250 + 2);
    return text;
}

int bind_unit_port(std::string *address)
{
    for (int attempt = 0; attempt < 50; attempt++) {
        *address = fresh_loopback_address();
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind_to(s, *address, UNIT_PORT))
            return s;
        close(s);
    }
    return -1;
}

std::string unused_loopback_address()
{
    std::string address;
    int probe = bind_unit_port(&address);
    close(probe);  // bound, never listening: connecting there is refused
    return address;
}

// Through the platform layer, so that the socket is made as the library makes its own.
int connect_from(const std::string &local, int port)
{
    platform_ipv4 from, to;
    platform_resolve_ipv4(local.c_str(), &from);
    platform_resolve_ipv4("127.0.0.1", &to);
    int s = platform_tcp_socket();
    if (platform_bind(s, &from, 0) != 0 ||
        platform_connect(s, &to, static_cast<uint16_t>(port)) != 0)
        ADD_FAILURE() << "cannot connect from " << local << " to port " << port;
    return s;
}
