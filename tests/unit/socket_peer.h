// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// A hand-driven unit for command tests: the library's control connection is one end
// of a socket pair, the test holds the other. Answers are framed and queued before
// the call (the pair buffers both directions), then the test reads back exactly
// what the library sent.

#include "platform.h"
#include "vexa_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

// Events handed to the recording handler, printed back as "type:id" texts.
inline std::vector<std::string> &handled_events()
{
    static std::vector<std::string> events;
    return events;
}

inline void recording_event_handler(VEXA_api *, VEXA_resp *event)
{
    const VEXA_resp &child = event->children[0];
    const char *id = nullptr;
    for (int i = 0; i < child.n_attributes; i++)
        if (strcmp(child.attributes[i].key, "id") == 0)
            id = child.attributes[i].value;
    handled_events().push_back(std::to_string(child.type) + ":" + (id ? id : ""));
}

// An "answer" that closes the unit's sending side: no answer can be read.
inline const std::string HANG_UP = "<hang up>";

struct Socket_peer {
    VEXA_api api{};
    int unit = -1;

    // Over a socket pair, or, given the unit's loopback address, over TCP (where the
    // data-connection check needs a real peer address).
    explicit Socket_peer(const char *unit_address = nullptr)
    {
        if (unit_address) {
            connect_over_tcp(unit_address);
        } else {
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
                abort();
            api.control_socket = pair[0];
            unit = pair[1];
        }
        strcpy(api.my_ip, "127.0.0.1");
        api.event_handler = recording_event_handler;
        // A command that never comes must fail the test, not hang it.
        struct timeval limit = {5, 0};
        setsockopt(unit, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        handled_events().clear();
    }

    void connect_over_tcp(const char *unit_address)
    {
        platform_ipv4 address;
        if (platform_resolve_ipv4(unit_address, &address) != 0)
            abort();
        int listener = platform_tcp_socket();
        uint16_t port = 0;
        size_t size, expected;
        if (platform_bind(listener, &address, 0) != 0 || platform_listen(listener, 1) != 0 ||
            platform_local_port(listener, &port, &size, &expected) != 0)
            abort();
        api.control_socket = platform_tcp_socket();
        if (platform_connect(api.control_socket, &address, port) != 0)
            abort();
        unit = platform_accept(listener, nullptr);
        platform_close_socket(listener);
    }

    ~Socket_peer()
    {
        if (api.control_socket >= 0)
            close(api.control_socket);
        close(unit);
    }

    Socket_peer(const Socket_peer &) = delete;
    Socket_peer &operator=(const Socket_peer &) = delete;

    // Queues one framed message from the unit; HANG_UP instead ends the unit's side.
    void answer(const std::string &body, const char *type = "text/xml") const
    {
        if (body == HANG_UP) {
            shutdown(unit, SHUT_WR);
            return;
        }
        std::string message = std::string("Content-type: ") + type +
                              "\r\nContent-length: " + std::to_string(body.size()) +
                              "\r\n\r\n" + body;
        write_all(message.data(), message.size());
    }

    void write_all(const char *data, size_t length) const
    {
        while (length > 0) {
            ssize_t sent = send(unit, data, length, MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            data += sent;
            length -= static_cast<size_t>(sent);
        }
    }

    // One command as the library framed it: the body, or "<nothing sent>" when no
    // command arrives within 5 seconds. A framing fault fails the test.
    std::string command() const
    {
        std::string head;
        char byte;
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (recv(unit, &byte, 1, 0) != 1)
                return "<nothing sent>";
            head += byte;
        }
        const char type_line[] = "Content-type: text/xml\r\nContent-length: ";
        EXPECT_EQ(head.rfind(type_line, 0), 0u) << head;
        size_t length = std::stoul(head.substr(sizeof type_line - 1));
        std::string body(length, '\0');
        size_t got = 0;
        while (got < length) {
            ssize_t n = recv(unit, &body[got], length - got, 0);
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        EXPECT_EQ(head, std::string(type_line) + std::to_string(length) + "\r\n\r\n");
        return body.substr(0, got);
    }

    // True when the library has sent nothing (more) on the connection.
    bool nothing_sent() const
    {
        char byte;
        return recv(unit, &byte, 1, MSG_DONTWAIT) <= 0;
    }
};

// One call of a command function against queued answers: what it must send and
// what it must return.
struct Command_case {
    const char *what;
    std::function<int(VEXA_api *)> call;
    std::vector<std::string> answers;
    std::string command;
    int result;
};

inline void run_command_cases(const std::vector<Command_case> &cases)
{
    for (const Command_case &c : cases) {
        SCOPED_TRACE(c.what);
        Socket_peer peer;
        for (const std::string &answer : c.answers)
            peer.answer(answer);
        EXPECT_EQ(c.call(&peer.api), c.result);
        EXPECT_EQ(peer.command(), c.command);
        EXPECT_TRUE(peer.nothing_sent());
    }
}

// A loopback address of this test process alone (127.X.Y.host), so that parallel
// tests never share one.
inline std::string own_loopback(int host)
{
    unsigned pid = static_cast<unsigned>(getpid());
    return "127." + std::to_string(20 + pid % 200) + "." + std::to_string(pid / 200 % 250) +
           "." + std::to_string(host);
}

// Connects to 127.0.0.1:port from the given local address, as the unit (or a
// stranger) opening a data connection would. Returns the socket.
inline int connect_from(const std::string &local, int port)
{
    platform_ipv4 from, to;
    platform_resolve_ipv4(local.c_str(), &from);
    platform_resolve_ipv4("127.0.0.1", &to);
    int s = platform_tcp_socket();
    if (platform_bind(s, &from, 0) != 0 || platform_connect(s, &to, static_cast<uint16_t>(port)) != 0)
        ADD_FAILURE() << "cannot connect from " << local << " to port " << port;
    return s;
}
