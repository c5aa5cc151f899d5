// SPDX-License-Identifier: BSD-2-Clause
#include "scripted_peer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int UNIT_PORT = 2089;
constexpr int IO_LIMIT_MS = 20000;   // a test that stalls this long has failed anyway

// Addresses 127.252.0.0 to 127.255.255.255, picked by process id and a counter.
// The end-to-end harness walks lower ranges, so the two never meet.
std::string next_loopback_address()
{
    static unsigned counter = 0;
    unsigned n = (static_cast<unsigned>(getpid()) * 16 + counter++) % (4 * 250 * 250);
    char text[32];
    snprintf(text, sizeof text, "127.%u.%u.%u", 252 + n / 62500, (n / 250) % 250 + 2,
             n % 250 + 2);
    return text;
}

sockaddr_in unit_address(const std::string &address)
{
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(UNIT_PORT);
    inet_pton(AF_INET, address.c_str(), &in.sin_addr);
    return in;
}

// A TCP socket bound to port 2089 of a fresh loopback address; -1 when none is free.
int bind_fresh_address(std::string *address)
{
    for (int attempt = 0; attempt < 50; attempt++) {
        *address = next_loopback_address();
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in in = unit_address(*address);
        if (bind(s, reinterpret_cast<sockaddr *>(&in), sizeof in) == 0)
            return s;
        close(s);
    }
    return -1;
}

bool wait_readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, IO_LIMIT_MS) == 1;
}

// One byte at a time up to LF; false on EOF, failure or stall.
bool read_line(int fd, std::string *line)
{
    line->clear();
    for (;;) {
        char c;
        if (!wait_readable(fd) || recv(fd, &c, 1, 0) != 1)
            return false;
        if (c == '\n')
            return true;
        if (c != '\r')
            line->push_back(c);
    }
}

bool read_exactly(int fd, size_t length, std::string *body)
{
    body->assign(length, '\0');
    size_t have = 0;
    while (have < length) {
        if (!wait_readable(fd))
            return false;
        ssize_t got = recv(fd, body->data() + have, length - have, 0);
        if (got <= 0)
            return false;
        have += static_cast<size_t>(got);
    }
    return true;
}

// Reads one command framed as the library frames it.
bool read_command(int fd, Received_command *command)
{
    std::string type_line, length_line, empty_line;
    if (!read_line(fd, &type_line) || !read_line(fd, &length_line) ||
        !read_line(fd, &empty_line))
        return false;
    const std::string type_prefix = "Content-type: ", length_prefix = "Content-length: ";
    if (type_line.rfind(type_prefix, 0) != 0 || length_line.rfind(length_prefix, 0) != 0)
        return false;
    command->type = type_line.substr(type_prefix.size());
    long length = strtol(length_line.c_str() + length_prefix.size(), nullptr, 10);
    return length >= 0 && read_exactly(fd, static_cast<size_t>(length), &command->body);
}

void send_all(int fd, const std::string &bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

} // namespace

std::string framed(const std::string &body, const std::string &type)
{
    return "Content-type: " + type + "\r\nContent-length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

std::string framed_event(const std::string &child_xml)
{
    return framed("<event>" + child_xml + "</event>");
}

std::string capture_stderr(const std::function<void()> &body)
{
    fflush(stderr);
    FILE *sink = tmpfile();
    int saved = dup(STDERR_FILENO);
    dup2(fileno(sink), STDERR_FILENO);
    body();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    rewind(sink);
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, sink)) > 0)
        text.append(chunk, n);
    fclose(sink);
    return text;
}

int lowest_free_descriptor()
{
    int fd = dup(STDIN_FILENO);
    close(fd);
    return fd;
}

Socket_pair::Socket_pair()
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        abort();
    client = fds[0];
    unit = fds[1];
    struct stat st;
    fstat(client, &st);
    client_inode_ = st.st_ino;
}

Socket_pair::~Socket_pair()
{
    close_unit();
    // The library may already have closed (and the system reused) its end; close it
    // only if it is still the socket made here.
    struct stat st;
    if (fstat(client, &st) == 0 && st.st_ino == client_inode_)
        close(client);
}

void Socket_pair::send(const std::string &bytes)
{
    send_all(unit, bytes);
}

void Socket_pair::close_unit()
{
    if (unit >= 0)
        close(unit);
    unit = -1;
}

void Socket_pair::stop_sending()
{
    shutdown(unit, SHUT_WR);
}

std::string Socket_pair::received()
{
    std::string bytes;
    char chunk[4096];
    for (;;) {
        ssize_t n = recv(unit, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n <= 0)
            return bytes;
        bytes.append(chunk, static_cast<size_t>(n));
    }
}

bool Socket_pair::client_was_closed()
{
    received();
    char c;
    return recv(unit, &c, 1, MSG_DONTWAIT) == 0;
}

Loopback_unit::Loopback_unit(std::vector<Unit_step> script) : script_(std::move(script))
{
    listener_ = bind_fresh_address(&address_);
    if (listener_ < 0 || listen(listener_, 4) != 0)
        abort();
    thread_ = std::thread([this] { serve(); });
    while (!waiting_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Loopback_unit::~Loopback_unit()
{
    finish();
}

void Loopback_unit::serve()
{
    waiting_ = true;
    bool ends_connections = false;
    for (const Unit_step &step : script_)
        ends_connections = ends_connections || step.last_of_connection;
    size_t next = 0;
    do {
        if (!wait_readable(listener_))
            return;
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // The last connection is accepted: later connections are refused from now on.
        if (ends_connections && !connection_follows(next)) {
            close(listener_);
            listener_ = -1;
        }
        next = serve_connection(fd, next);
    } while (next < script_.size() && listener_ >= 0);
}

// Whether another connection follows the one whose steps start at `first`.
bool Loopback_unit::connection_follows(size_t first) const
{
    for (size_t i = first; i + 1 < script_.size(); i++)
        if (script_[i].last_of_connection)
            return true;
    return false;
}

// Runs the steps of one connection from `first_step`; returns the first step of the
// next connection (the script's size after the last).
size_t Loopback_unit::serve_connection(int fd, size_t first_step)
{
    bool open = true;
    size_t next = script_.size();
    for (size_t i = first_step; i < script_.size(); i++) {
        const Unit_step &step = script_[i];
        Received_command command;
        if (step.wait_for_command) {
            if (!read_command(fd, &command))
                break;
            commands_.push_back(command);
        }
        send_all(fd, step.send);
        open = !step.close;
        if (step.close || step.last_of_connection) {
            next = step.last_of_connection ? i + 1 : script_.size();
            break;
        }
    }
    // After its steps: record whatever else arrives until the client hangs up.
    Received_command command;
    while (open && read_command(fd, &command))
        commands_.push_back(command);
    close(fd);
    return next;
}

std::vector<Received_command> Loopback_unit::finish()
{
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        close(listener_);
    listener_ = -1;
    return commands_;
}

std::vector<Unit_step> connect_steps(const std::string &ip_addr, const std::string &job_id)
{
    return {
        {true, framed("<ok/>"), false},
        {true, framed("<state><job id='" + job_id + "' owner='self'/></state>"), false},
        {true, framed("<state><controller ip_addr='" + ip_addr + "'/></state>"), false},
    };
}

std::string unused_loopback_address()
{
    std::string address;
    int probe = bind_fresh_address(&address);
    close(probe);   // bound, never listening: connecting there is refused
    return address;
}
