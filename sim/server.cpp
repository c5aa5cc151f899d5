// Listening and accepting (see server.h). Each control connection is served by a
// thread of its own (session.cpp); they share the unit under one lock.

#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "framing.h"

// Opens the control port, gives each accepted client a thread and carries events back to clients.
// server_start must succeed before server_run, which polls the socket it stores. Events are framed
// here and leave through connection_send, whose per-connection lock keeps messages from different
// threads from mixing. The connection list is locked only while pointers are copied out, so a slow
// client does not hold up that lock.
void serve_connection(Server &server, std::shared_ptr<Connection> connection);

namespace {

// Both hooks capture server by reference, so it must outlive their last call.
void set_up_data(Server &server)
{
    Data_settings &d = server.data.settings;
    const Sim_options &o = server.options;
    d.bind_address = o.address;
    d.rate = o.rate;
    d.flood = o.flood;
    d.seed = o.seed;
    d.refuse = o.faults.refuse_data;
    d.delay_ms = o.faults.data_delay_ms;
    d.from_address = o.faults.data_from;
    d.wrong_first = o.faults.data_wrong_first;
    d.close_after = o.faults.data_close_after;
    d.verbose = o.verbose;
    d.line_pace = o.line_pace;
    server.data.line.speed = o.line_speed;
    server.data.hooks.send_event = [&server](const std::string &controller, const std::string &body) {
        send_event_to(server, controller, body);
    };
    server.data.hooks.job_state = [&server](const std::string &id, const std::string &state) {
        // A std::mutex is not recursive: a thread that already holds unit_mutex must not call this
        // hook. An id without a job is ignored.
        std::lock_guard<std::mutex> lock(server.unit_mutex);
        if (Job *job = find_job(server.unit, id))
            job->state = state;
    };
}

}  // namespace

bool server_start(Server &server, const Sim_options &options, std::string &error)
{
    // Stored first, because set_up_data reads server.options and not the parameter.
    server.options = options;
    unit_init(server.unit, options.architecture, options.address, options.faults.failsafe,
              options.log_bytes);
    set_up_data(server);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Lets a restarted server bind again while old connections on the port are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(control_port);
    inet_pton(AF_INET, options.address.c_str(), &a.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 64) != 0) {
        // The text is built before close, which may change errno.
        error = "cannot listen on " + options.address + " port 2089: " + std::strerror(errno);
        if (fd >= 0)
            close(fd);
        return false;
    }
    server.listen_fd = fd;
    return true;
}

void server_run(Server &server)
{
    while (!server.stop) {
        pollfd p{server.listen_fd, POLLIN, 0};
        // The timeout bounds how long a stop request goes unnoticed: about 200 ms while no client
        // arrives. An interrupted poll also returns to the check.
        if (poll(&p, 1, 200) <= 0)
            continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int fd = accept(server.listen_fd, reinterpret_cast<sockaddr *>(&peer), &length);
        if (fd < 0)
            continue;
        // answers and events go out at once; a client that stops reading for this long
        // is dropped instead of holding up the events of everyone else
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
        // The thread holds its own reference to the connection but only a plain one to server,
        // which must outlive it.
        std::thread(serve_connection, std::ref(server), c).detach();
    }
}

// Sends all of bytes or gives up on the connection. The kernel may take only a part: if 600 of
// 1000 bytes go, done is 600 and the next call offers the other 400.
bool connection_send(Connection &c, const std::string &bytes)
{
    std::lock_guard<std::mutex> lock(c.write_mutex);
    size_t done = 0;
    while (c.open && done < bytes.size()) {
        // With MSG_NOSIGNAL a write to a closed peer fails with EPIPE instead of raising SIGPIPE,
        // which by default ends the process.
        ssize_t n = send(c.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // A send timeout lands here too. Part of a message may already be out, so the stream
        // cannot be resumed; clearing open makes later sends return false without writing.
        if (n <= 0) {
            c.open = false;
            shutdown(c.fd, SHUT_RDWR);  // wakes the connection's reader
            return false;
        }
        done += size_t(n);
    }
    return c.open;
}

void broadcast_event(Server &server, const std::string &body)
{
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard<std::mutex> lock(server.connections_mutex);
        // The copied pointers keep each Connection alive during the sends, even if it leaves the
        // list meanwhile.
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
        // If several connections carry the same id, the last one in the list gets the event;
        // without a match it is dropped.
        for (auto &c : server.connections)
            if (c->controller_id == controller)
                target = c;
    }
    if (target)
        connection_send(*target, frame_message("text/xml", body));
}
