// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// A scripted unit for the library's tests: Loopback_unit listens on port 2089 of a
// loopback address and serves control connections from a script, on a thread of its
// own: per step, wait for one framed command (or not), send bytes, optionally close.
// It records every command it read. (Socket_pair, socket_pair.h, is the hand-driven
// unit without a thread.) Plus a capture of the error stream.

#include "loopback.h"
#include "unit_framing.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Runs `body` with the error stream sent to a file and returns what it printed.
std::string capture_stderr(const std::function<void()> &body);

// The lowest free descriptor number: equal before and after a call that must not
// leave a socket behind.
int lowest_free_descriptor();

struct Unit_step {
    bool wait_for_command = true;  // read one framed command before sending
    std::string send;              // raw bytes then sent (framed() messages)
    bool close = false;            // then hang up
    // This step ends its connection (hung up by the unit if `close`, else by the
    // client); the steps after it serve the next connection.
    bool last_of_connection = false;
};

class Loopback_unit {
public:
    // Listens on a loopback address of its own; address() names it. Returns once the
    // unit's thread waits for the client, holding no lock, so a test may fork then.
    // A script whose steps end connections stops listening once its last connection
    // is accepted.
    explicit Loopback_unit(std::vector<Unit_step> script);
    ~Loopback_unit();
    Loopback_unit(const Loopback_unit &) = delete;
    Loopback_unit &operator=(const Loopback_unit &) = delete;

    const std::string &address() const { return address_; }

    // Waits until the script has run and the client hung up (or the unit did);
    // returns every command read, in order.
    std::vector<Received_command> finish();

private:
    void serve();
    size_t serve_connection(int fd, size_t first_step);
    bool connection_follows(size_t first) const;
    std::string address_;
    int listener_ = -1;
    std::vector<Unit_step> script_;
    std::vector<Received_command> commands_;
    std::atomic<bool> waiting_{false};  // the thread has reached its wait for the client
    std::thread thread_;
};

// The three answers of a normal connect (nop, job "self", that job's controller),
// as script steps.
std::vector<Unit_step> connect_steps(const std::string &ip_addr = "127.0.0.1",
                                     const std::string &job_id = "ctl17");
