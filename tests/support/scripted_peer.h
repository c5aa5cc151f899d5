// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// A scripted unit for the library's tests, in two forms:
//  - Socket_pair: the library's end and the unit's end of a connected stream socket
//    pair. The test preloads what the unit says, calls the library, then reads what
//    the library sent. No threads.
//  - Loopback_unit: listens on port 2089 of a loopback address and serves one control
//    connection from a script, on a thread of its own: per step, wait for one framed
//    command (or not), send bytes, optionally close. Records every command it read.
// Plus framing helpers and a capture of the error stream.

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// One message in the unit's framing: type line, length line, empty line, body.
std::string framed(const std::string &body, const std::string &type = "text/xml");

// An event message whose child is `child_xml`.
std::string framed_event(const std::string &child_xml);

// Runs `body` with the error stream sent to a file and returns what it printed.
std::string capture_stderr(const std::function<void()> &body);

// The lowest free descriptor number: equal before and after a call that must not
// leave a socket behind.
int lowest_free_descriptor();

struct Socket_pair {
    int client = -1;   // the library's end (a control_socket)
    int unit = -1;     // the scripted unit's end

    Socket_pair();
    ~Socket_pair();
    Socket_pair(const Socket_pair &) = delete;
    Socket_pair &operator=(const Socket_pair &) = delete;

    void send(const std::string &bytes);   // all of it, from the unit's end
    void close_unit();                     // the unit hangs up
    void stop_sending();                   // the unit says no more, but still listens
    std::string received();                // everything the library sent so far
    bool client_was_closed();              // the library closed its end (unit sees EOF)

private:
    unsigned long client_inode_ = 0;
};

// A command as the unit read it.
struct Received_command {
    std::string type;
    std::string body;
};

struct Unit_step {
    bool wait_for_command = true;   // read one framed command before sending
    std::string send;               // raw bytes then sent (framed() messages)
    bool close = false;             // then hang up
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
    std::atomic<bool> waiting_{false};   // the thread has reached its wait for the client
    std::thread thread_;
};

// The three answers of a normal connect (nop, job "self", that job's controller),
// as script steps.
std::vector<Unit_step> connect_steps(const std::string &ip_addr = "127.0.0.1",
                                     const std::string &job_id = "ctl17");

// A loopback address no other test process is likely to use, that nothing listens on.
std::string unused_loopback_address();
