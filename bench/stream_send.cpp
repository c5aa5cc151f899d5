// SPDX-License-Identifier: BSD-2-Clause
// The sender of sigtap's benchmark: a minimal unit that feeds every client the same
// recorded signal-unit stream, faster than any client takes it in.
//
//   stream_send <listen-address> <stream-file> <units>
//
// It listens on port 2089 of the address and answers each control connection as a
// unit would, just enough for a capture client: the connect's queries, the board's
// architecture, and a job id for every other command. A monitoring job's command names
// the client's data port; the sender connects to it from the listening address (a
// client accepts its data connection only from the unit) and sends exactly `units`
// signal units, the recording over and over from memory, then half-closes the
// connection and waits for the client to close its end. For each data connection it
// prints one line on standard output:
//
//   units <n> seconds <s>
//
// where s runs from the connection being established to the client closing it (a
// client that stops at a unit count closes it when it exits): the client's time for
// the units, without its start-up. "listening" on standard error tells that the
// address was free.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<unsigned char> recording;  // whole records only
size_t recording_units = 0;
std::vector<size_t> unit_offsets;  // offset of every record, and the end
unsigned long long units_per_connection = 0;
in_addr listen_address;
std::mutex print_mutex;

[[noreturn]] void fail(const char *what)
{
    fprintf(stderr, "stream_send: %s: %s\n", what, strerror(errno));
    exit(1);
}

void load_recording(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot open the stream file");
    recording.assign(std::istreambuf_iterator<char>(in), {});
    size_t at = 0;
    while (at + 2 <= recording.size()) {
        size_t length = (size_t(recording[at]) << 8) | recording[at + 1];
        if (at + 2 + length > recording.size())
            break;
        unit_offsets.push_back(at);
        at += 2 + length;
    }
    recording.resize(at);  // a record cut by the end of the recording is dropped
    unit_offsets.push_back(at);
    recording_units = unit_offsets.size() - 1;
    if (recording_units == 0) {
        fprintf(stderr, "stream_send: %s holds no whole signal unit\n", path);
        exit(1);
    }
}

bool send_all(int fd, const unsigned char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Sends the units, then waits for the client to close; reports the time.
void feed(in_addr client, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        fail("socket");
    int size = 8 * 1024 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    sockaddr_in from = {};
    from.sin_family = AF_INET;
    from.sin_addr = listen_address;
    if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0)
        fail("bind of the data connection");
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr = client;
    to.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        fprintf(stderr, "stream_send: connect to the data port failed: %s\n", strerror(errno));
        close(fd);
        return;
    }
    auto start = std::chrono::steady_clock::now();
    unsigned long long whole = units_per_connection / recording_units;
    size_t rest = size_t(units_per_connection % recording_units);
    bool open = true;
    for (unsigned long long i = 0; i < whole && open; i++)
        open = send_all(fd, recording.data(), recording.size());
    if (open && rest)
        open = send_all(fd, recording.data(), unit_offsets[rest]);
    shutdown(fd, SHUT_WR);
    char scrap[4096];
    while (recv(fd, scrap, sizeof scrap, 0) > 0) {
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(fd);
    std::lock_guard<std::mutex> lock(print_mutex);
    printf("units %llu seconds %.6f\n", units_per_connection, seconds);
    fflush(stdout);
}

// One framed message: header lines up to an empty line, then Content-length bytes.
bool read_message(int fd, std::string &pending, std::string &body)
{
    for (;;) {
        size_t end = pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            size_t length = 0;
            size_t at = pending.find("Content-length:");
            if (at != std::string::npos && at < end)
                length = strtoul(pending.c_str() + at + 15, nullptr, 10);
            if (pending.size() >= end + 4 + length) {
                body = pending.substr(end + 4, length);
                pending.erase(0, end + 4 + length);
                return true;
            }
        }
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        pending.append(buffer, size_t(n));
    }
}

void answer(int fd, const std::string &body)
{
    std::string message =
        "Content-type: text/xml\r\nContent-length: " + std::to_string(body.size()) + "\r\n\r\n" +
        body;
    send_all(fd, reinterpret_cast<const unsigned char *>(message.data()), message.size());
}

// The value of attribute `name='...'` in a command, or "".
std::string attribute(const std::string &text, const std::string &name)
{
    size_t at = text.find(" " + name + "='");
    if (at == std::string::npos)
        return "";
    at += name.size() + 3;
    size_t end = text.find('\'', at);
    return end == std::string::npos ? "" : text.substr(at, end - at);
}

void serve_control(int fd)
{
    sockaddr_in peer = {};
    socklen_t peer_size = sizeof peer;
    getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peer_size);
    char peer_text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &peer.sin_addr, peer_text, sizeof peer_text);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string pending, body;
    std::vector<std::thread> feeders;
    int jobs = 0;
    while (read_message(fd, pending, body)) {
        if (body.find("<nop") != std::string::npos || body.find("<bye") != std::string::npos) {
            answer(fd, "<ok/>");
        } else if (body.find("<job id='self'") != std::string::npos) {
            answer(fd, "<state><job id='ctl1' owner='self'/></state>");
        } else if (body.find("<query><job id=") != std::string::npos) {
            answer(fd, std::string("<state><controller ip_addr='") + peer_text + "'/></state>");
        } else if (body.find("name='board'") != std::string::npos) {
            answer(fd, "<state><resource name='board'><attribute name='architecture' "
                       "value='vexa2.1'/></resource></state>");
        } else if (body.find("<new>") != std::string::npos) {
            answer(fd, "<job id='mon" + std::to_string(jobs++) + "'/>");
            std::string port = attribute(body, "ip_port");
            in_addr client;
            if (!port.empty() &&
                inet_pton(AF_INET, attribute(body, "ip_addr").c_str(), &client) == 1)
                feeders.emplace_back(feed, client, uint16_t(atoi(port.c_str())));
        } else {
            answer(fd, "<ok/>");
        }
    }
    close(fd);
    for (std::thread &t : feeders)
        t.join();
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: stream_send <listen-address> <stream-file> <units>\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    if (inet_pton(AF_INET, argv[1], &listen_address) != 1) {
        fprintf(stderr, "stream_send: %s is not an IPv4 address\n", argv[1]);
        return 2;
    }
    load_recording(argv[2]);
    units_per_connection = strtoull(argv[3], nullptr, 10);

    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr = listen_address;
    address.sin_port = htons(2089);
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener, 8) != 0)
        fail("cannot listen");
    fprintf(stderr, "stream_send: listening on %s, %zu units of %zu bytes recorded\n", argv[1],
            recording_units, recording.size());
    for (;;) {
        int fd = accept(listener, nullptr, nullptr);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            fail("accept");
        }
        std::thread(serve_control, fd).detach();
    }
}
