// SPDX-License-Identifier: BSD-2-Clause
// Listening, accepting and stopping (see server.h). Each control connection is served
// by a thread of its own (connection.cpp) and written by another (outbox.cpp); the
// connections share the unit under one lock.

#include "control/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include "control/restart.h"
#include "unit/firmware.h"
#include "unit/framing.h"

namespace {

void set_up_data(Server &server)
{
    Data_settings &d = server.data.settings;
    const Sim_options &o = server.options;
    d.bind_address = o.address;
    d.rate = o.rate;
    d.flood = o.flood;
    d.seed = o.seed;
    d.faults = o.faults.data;
    d.line_jobs.verbose = o.verbose;
    d.line_jobs.lapd = o.faults.lapd;
    d.line_jobs.line_pace = o.line_pace;
    server.data.line.speed = o.line_speed;
    server.data.hooks.send_event = [&server](const std::string &controller,
                                             const std::string &body) {
        send_event_to(server, controller, body);
    };
    server.data.hooks.job_state = [&server](const std::string &id, const std::string &state) {
        job_state_reported(Unit_access(server).unit, id, state);
    };
    server.data.hooks.units_sent = [&server](const std::string &id, uint64_t units) {
        job_units_reported(Unit_access(server).unit, id, units);
    };
}

// Serves an accepted connection on threads of its own; false (the socket closed) when
// no thread can be started.
bool start_session(Server &server, int fd, const sockaddr_in &peer)
{
    // answers and events go out at once; a client that takes nothing of what is sent to
    // it for this long is dropped
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval stalled{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stalled, sizeof stalled);
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    c->peer_ip = text;
    c->peer_port = ntohs(peer.sin_port);
    try {
        server.sessions.push_back({c, std::thread(serve_connection, std::ref(server), c)});
    } catch (const std::system_error &) {
        close(fd);
        return false;
    }
    return true;
}

// A byte in the wake pipe: a stop was asked for.
bool woken(const Server &server, int timeout_ms)
{
    pollfd p{server.wake_fds[0], POLLIN, 0};
    return poll(&p, 1, timeout_ms) > 0;
}

// Out of descriptors (or threads), accept fails while the client waits in the listen
// queue, so the listening socket stays readable: the loop waits between tries, longer
// each time, instead of spinning. The connections it has are served meanwhile.
constexpr unsigned first_pause_ms = 10;
constexpr unsigned longest_pause_ms = 500;

}  // namespace

int open_listener(const std::string &address, std::string &error)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(control_port);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(fd, 64) != 0) {
        error = "cannot listen on " + address + " port 2089: " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

bool server_start(Server &server, const Sim_options &options, std::string &error)
{
    server.options = options;
    unit_init(server.unit, options.architecture, options.address, options.faults.failsafe,
              options.log_bytes);
    apply_scripted_versions(server.unit, options.faults);
    set_up_data(server);
    if (pipe2(server.wake_fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    if (options.commands_bound)
        server.budgets.commands.limit = options.commands_bound;
    server.listen_fd = open_listener(options.address, error);
    return server.listen_fd >= 0;
}

void server_run(Server &server)
{
    unsigned pause_ms = 0;  // while accepting fails: how long to wait before the next try
    while (!server.stop) {
        server_join_ended(server);
        data_join_finished(server.data);
        if (server.restart_requested) {
            firmware_restart(server);
            continue;
        }
        if (pause_ms)
            server_pause(server, int(pause_ms));
        pollfd p[2] = {{server.listen_fd, POLLIN, 0}, {server.wake_fds[0], POLLIN, 0}};
        if (poll(p, 2, 200) <= 0 || p[0].revents == 0)
            continue;  // a stop, a restart or a finished job: seen at the top
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int fd = accept(server.listen_fd, reinterpret_cast<sockaddr *>(&peer), &length);
        if (fd < 0 && (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN))
            continue;  // nothing that lasts: the next try may work
        if (fd >= 0 && start_session(server, fd, peer)) {
            pause_ms = 0;
            continue;
        }
        if (!pause_ms)
            std::fprintf(stderr, "vexasim: cannot accept a connection: %s; trying again\n",
                         fd < 0 ? std::strerror(errno) : "no thread for it");
        pause_ms = std::clamp(pause_ms * 2, first_pause_ms, longest_pause_ms);
    }
}

Unit_access::Unit_access(Server &server) : unit(server.unit), lock_(server.unit_mutex)
{
    unit.now_s = int64_t(std::time(nullptr));
}

Server::~Server()
{
    for (int fd : wake_fds)
        if (fd >= 0)
            close(fd);
}

void server_request_stop(Server &server)
{
    server.stop = true;
    char byte = 1;
    if (write(server.wake_fds[1], &byte, 1) < 0) {
        // the pipe is full: the accepting thread is woken anyway
    }
}

void server_pause(Server &server, int ms)
{
    woken(server, ms);
}

void server_stop_listening(Server &server)
{
    if (server.listen_fd >= 0)
        close(server.listen_fd);
    server.listen_fd = -1;
}

bool server_join_ended(Server &server)
{
    auto &all = server.sessions;
    for (auto &s : all)
        if (s.connection->ended && s.thread.joinable())
            s.thread.join();
    all.erase(std::remove_if(all.begin(), all.end(),
                             [](const Session_thread &s) { return !s.thread.joinable(); }),
              all.end());
    return all.empty();
}

void server_stop(Server &server)
{
    server.stop = true;
    server_stop_listening(server);
    for (auto &s : server.sessions)
        outbox_abort(s.connection->outbox);  // wakes its reader and its writer
    for (auto &s : server.sessions)
        s.thread.join();
    server.sessions.clear();
    data_stop_all(server.data);  // the jobs left running: hung up on, or started last
}

void broadcast_event(Server &server, const std::string &body)
{
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard<std::mutex> lock(server.connections_mutex);
        all = server.connections;
    }
    std::string framed = frame_message("text/xml", body);
    for (auto &c : all)
        connection_send(*c, framed);
}

void send_event_to(Server &server, const std::string &controller, const std::string &body)
{
    std::shared_ptr<Connection> target;
    {
        std::lock_guard<std::mutex> lock(server.connections_mutex);
        for (auto &c : server.connections)
            if (c->controller_id == controller)
                target = c;
    }
    if (target)
        connection_send(*target, frame_message("text/xml", body));
}
