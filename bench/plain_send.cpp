// SPDX-License-Identifier: BSD-2-Clause
// The machine's limit for the replay's data path: copies a capture file unchanged to a
// TCP connection on the loopback interface, in large reads and sends, while a second
// thread takes the bytes in and drops them. Ends when the receiver has them all.
//
//   plain_send <file>

#include "platform.h"
#include "vexa_api.h"

#include <cstdio>
#include <thread>
#include <vector>

static const platform_ipv4 LOOPBACK = {{127, 0, 0, 1}};

// A connected pair of TCP sockets on the loopback interface.
static void connected_pair(int *sender, int *receiver)
{
    int listener = platform_tcp_socket();
    uint16_t port = 0;
    size_t size, expected;
    if (listener < 0 || platform_bind(listener, &LOOPBACK, 0) != 0 ||
        platform_listen(listener, 1) != 0 ||
        platform_local_port(listener, &port, &size, &expected) != 0)
        die("unable to listen on the loopback interface");
    *sender = platform_tcp_socket();
    if (*sender < 0 || platform_connect(*sender, &LOOPBACK, port) != 0)
        die("unable to connect on the loopback interface");
    *receiver = platform_accept(listener, nullptr);
    if (*receiver < 0)
        die("unable to accept on the loopback interface");
    platform_close_socket(listener);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: plain_send <file>\n");
        return 2;
    }
    win32_specific_startup();
    platform_handle in = platform_open_file(argv[1]);
    if (in == PLATFORM_NO_HANDLE)
        die("unable to open the file");
    int sender, receiver;
    connected_pair(&sender, &receiver);
    std::thread drop([receiver] {
        std::vector<unsigned char> scrap(256 * 1024);
        while (platform_recv(receiver, scrap.data(), scrap.size()) > 0) {
        }
    });
    std::vector<unsigned char> buffer(256 * 1024);
    long got;
    while ((got = platform_read(in, buffer.data(), buffer.size())) > 0)
        if (platform_send(sender, buffer.data(), static_cast<size_t>(got)) != got)
            die("send failed");
    if (got < 0)
        die("read failed");
    platform_close_socket(sender);
    drop.join();
    return 0;
}
