// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The unit's control side: the listening socket on port 2089, the unit's shared state,
// its control connections (control/connection.h) and the delivery of events to them.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "data/manager.h"
#include "options.h"
#include "control/connection.h"
#include "control/guarded_budgets.h"
#include "unit/state.h"

constexpr int control_port = 2089;

struct Server {
    Sim_options options;
    int listen_fd = -1;
    std::mutex unit_mutex;
    Unit_state unit;
    std::mutex connections_mutex;
    std::vector<std::shared_ptr<Connection>> connections;
    Data_manager data;
    Guarded_budgets budgets;  // what messages still arriving hold, all connections together
    std::atomic<bool> stop{false};
    std::atomic<unsigned> alarm_sequence{0};
    std::atomic<bool> restart_requested{false};  // a reset of the cpu was answered
};

// Sets up the unit and listens on options.address port 2089; false with a message.
bool server_start(Server &server, const Sim_options &options, std::string &error);

// Accepts connections until server.stop is set.
void server_run(Server &server);

// A socket listening on port 2089 of `address`, or -1 with a message.
int open_listener(const std::string &address, std::string &error);

// Queues an event to every connection, or to the one whose controller job is `controller`.
void broadcast_event(Server &server, const std::string &body);
void send_event_to(Server &server, const std::string &controller, const std::string &body);
