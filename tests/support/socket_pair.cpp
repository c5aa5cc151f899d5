// SPDX-License-Identifier: BSD-2-Clause
#include "socket_pair.h"

#include "platform.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// Holds both ends of one connection in a single thread, relying on the kernel's buffers instead of
// a second thread. The constructor connects the ends and wires the client end into the api record.
// Answers must be queued before the library is called, because nobody can send them while the call
// waits; command() and received() then read back what it sent. run_command_cases repeats that
// sequence for a table of calls.
constexpr int COMMAND_WAIT_MS = 5000;  // a command that never comes fails the test

unsigned long inode_of(int fd)
{
    struct stat st;
    // 0 stands for a descriptor that cannot be examined, such as one already closed.
    return fstat(fd, &st) == 0 ? static_cast<unsigned long>(st.st_ino) : 0;
}

}  // namespace

std::vector<std::string> &handled_events()
{
    // One list serves the whole process, and each new Socket_pair empties it, so read the events
    // before making another.
    static std::vector<std::string> events;
    return events;
}

void recording_event_handler(VEXA_api *, VEXA_resp *event)
{
    // The event must have at least one child. A child without an id is recorded with nothing after
    // the colon.
    const VEXA_resp &child = event->children[0];
    const char *id = nullptr;
    for (int i = 0; i < child.n_attributes; i++)
        if (strcmp(child.attributes[i].key, "id") == 0)
            id = child.attributes[i].value;
    handled_events().push_back(std::to_string(child.type) + ":" + (id ? id : ""));
}

Socket_pair::Socket_pair(const char *unit_address)
{
    if (unit_address) {
        connect_over_tcp(unit_address);
    } else {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            abort();
        client = fds[0];
        unit = fds[1];
    }
    client_inode_ = inode_of(client);
    api.control_socket = client;
    strcpy(api.my_ip, "127.0.0.1");
    api.event_handler = recording_event_handler;
    handled_events().clear();
}

// The unit listens on a port of its address; the library's end connects there.
void Socket_pair::connect_over_tcp(const char *unit_address)
{
    platform_ipv4 address;
    if (platform_resolve_ipv4(unit_address, &address) != 0)
        abort();
    int listener = platform_tcp_socket();
    uint16_t port = 0;
    size_t size, expected;
    // Binding to port 0 lets the system pick a free port, which is then read back for the connect.
    if (platform_bind(listener, &address, 0) != 0 || platform_listen(listener, 1) != 0 ||
        platform_local_port(listener, &port, &size, &expected) != 0)
        abort();
    client = platform_tcp_socket();
    // Connecting before accepting works in one thread because the kernel completes the handshake
    // for a listening socket.
    if (platform_connect(client, &address, port) != 0)
        abort();
    unit = platform_accept(listener, nullptr);
    platform_close_socket(listener);
}

Socket_pair::~Socket_pair()
{
    close_unit();
    // The library may already have closed (and the system reused) its end; close it
    // only if it is still the socket made here.
    if (inode_of(client) == client_inode_)
        close(client);
}

void Socket_pair::send(const std::string &bytes)
{
    send_all(unit, bytes);
}

void Socket_pair::answer(const std::string &body, const char *type)
{
    if (body == HANG_UP)
        stop_sending();
    else
        send(framed(body, type));
}

void Socket_pair::stop_sending()
{
    // The library reads the queued bytes and then the end of the stream, while the unit can still
    // receive.
    shutdown(unit, SHUT_WR);
}

void Socket_pair::close_unit()
{
    if (unit >= 0)
        close(unit);
    // Lets the destructor call this again without closing a number that has since been reused.
    unit = -1;
}

std::string Socket_pair::received()
{
    std::string bytes;
    char chunk[4096];
    for (;;) {
        // Never waits: an empty result can mean nothing has arrived yet, the end of the stream or
        // a failure.
        ssize_t n = recv(unit, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0)
            return bytes;
        bytes.append(chunk, static_cast<size_t>(n));
    }
}

std::string Socket_pair::command()
{
    char first;
    // Peeking leaves the byte in place for read_command, and tells a closed connection from a
    // command that has started.
    if (!wait_readable(unit, COMMAND_WAIT_MS) || recv(unit, &first, 1, MSG_PEEK) != 1)
        return NOTHING_SENT;
    Received_command command;
    EXPECT_TRUE(read_command(unit, &command)) << "not framed as a command: " << command.type;
    EXPECT_EQ(command.type, "text/xml");
    return command.body;
}

bool Socket_pair::client_was_closed()
{
    // Pending bytes are drained first, because they would hide the end of the stream. An open,
    // idle connection gives -1 below, not 0.
    received();
    char c;
    return recv(unit, &c, 1, MSG_DONTWAIT) == 0;
}

void run_command_cases(const std::vector<Command_case> &cases)
{
    for (const Command_case &c : cases) {
        SCOPED_TRACE(c.what);
        Socket_pair peer;
        for (const std::string &answer : c.answers)
            peer.answer(answer);
        EXPECT_EQ(c.call(&peer.api), c.result);
        EXPECT_EQ(peer.command(), c.command);
        // Anything left after the one command means the library sent too much.
        EXPECT_EQ(peer.received(), "");
    }
}
