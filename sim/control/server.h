// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The unit's control side: the listening socket on port 2089, the unit's shared state,
// its control connections (control/connection.h) and the delivery of events to them.
// The server owns every thread it starts: its sessions' (joined by the accepting thread
// as they end) and, through the data manager, its jobs'; server_stop ends and joins
// them all.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "data/manager.h"
#include "options.h"
#include "control/connection.h"
#include "control/guarded_budgets.h"
#include "unit/state.h"

constexpr int control_port = 2089;

// A control connection and the thread that serves it.
struct Session_thread {
    std::shared_ptr<Connection> connection;
    std::thread thread;
};

struct Server;

// The unit under its lock, its clock set to the time: every look at the unit and every
// change to it is made through one of these.
class Unit_access {
public:
    explicit Unit_access(Server &server);
    Unit_state &unit;

private:
    std::lock_guard<std::mutex> lock_;
};

struct Server {
    Sim_options options;
    int listen_fd = -1;
    int wake_fds[2] = {-1, -1};  // a byte written to [1] wakes the accepting thread
    std::mutex unit_mutex;
    Unit_state unit;
    std::mutex connections_mutex;
    std::vector<std::shared_ptr<Connection>> connections;
    std::vector<Session_thread> sessions;  // the accepting thread's only
    Data_manager data;
    Guarded_budgets budgets;  // what messages still arriving hold, all connections together
    std::atomic<bool> stop{false};
    std::atomic<unsigned> alarm_sequence{0};
    std::atomic<bool> restart_requested{false};  // a reset of the cpu was answered

    Server() = default;
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;
    ~Server();  // closes the wake pipe
};

// Sets up the unit and listens on options.address port 2089; false with a message.
bool server_start(Server &server, const Sim_options &options, std::string &error);

// Accepts connections until server.stop is set.
void server_run(Server &server);

// Asks the accepting thread to stop; safe in a signal handler.
void server_request_stop(Server &server);

// After server_run: stops listening, drops every connection, ends every job and joins
// every thread. Bounded: a client that reads nothing has its socket shut down.
void server_stop(Server &server);

// For the accepting thread: joins the sessions that have ended; true when none is left.
bool server_join_ended(Server &server);

// For the accepting thread: waits `ms` milliseconds, or less once a stop is asked for.
void server_pause(Server &server, int ms);

// Closes the listening socket (new connections are refused).
void server_stop_listening(Server &server);

// A socket listening on port 2089 of `address`, or -1 with a message.
int open_listener(const std::string &address, std::string &error);

// Queues an event to every connection, or to the one whose controller job is `controller`.
void broadcast_event(Server &server, const std::string &body);
void send_event_to(Server &server, const std::string &controller, const std::string &body);
