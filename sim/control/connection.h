// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// One control connection and the thread that serves it: reads the client's framed
// messages, answers each in order through the connection's outbox, carries out what
// the answers imply and sends the connection's scheduled events.

#include <atomic>
#include <memory>
#include <string>

#include "control/outbox.h"

struct Server;

struct Connection {
    int fd = -1;
    std::string peer_ip;
    int peer_port = 0;
    std::string controller_id;
    Outbox outbox;                   // everything sent on the connection, in order
    std::atomic<bool> ended{false};  // its session is over: its thread is about to return
};

// Serves an accepted connection until it ends (runs on a thread of its own, which the
// server joins), then closes its socket.
void serve_connection(Server &server, std::shared_ptr<Connection> connection);

// Queues framed messages for a connection, without waiting for the client to read
// them; false once the connection is gone (or this message overflowed its queue).
bool connection_send(Connection &connection, const std::string &bytes);
