// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// A hand-driven unit on one connection, for the library's tests: the library's end
// (`client`, already the control connection of `api`) and the unit's end (`unit`),
// the test holding the latter. The test queues what the unit says (the connection
// buffers both directions), calls the library, then reads back what the library sent.
// No threads.

#include "unit_framing.h"
#include "vexa_api.h"

#include <functional>
#include <string>
#include <vector>

// Events handed to the recording handler, as "type:id" texts.
std::vector<std::string> &handled_events();

// The record's event handler: appends each event to handled_events().
void recording_event_handler(VEXA_api *, VEXA_resp *event);

// An "answer" that closes the unit's sending side: no answer can be read.
inline const std::string HANG_UP = "<hang up>";

// What command() gives when the library sent no command.
inline const std::string NOTHING_SENT = "<nothing sent>";

struct Socket_pair {
    // control_socket is `client`, my_ip 127.0.0.1; events go to the recording handler
    // (handled_events() starts empty).
    VEXA_api api{};
    int client = -1;
    int unit = -1;

    // A connected stream socket pair; or, given the unit's loopback address, a TCP
    // connection whose peer is that address (as the data-connection check needs).
    explicit Socket_pair(const char *unit_address = nullptr);
    ~Socket_pair();
    Socket_pair(const Socket_pair &) = delete;
    Socket_pair &operator=(const Socket_pair &) = delete;

    void send(const std::string &bytes);  // raw bytes, all of them, from the unit
    // One framed message from the unit; HANG_UP instead stops the unit's sending.
    void answer(const std::string &body, const char *type = "text/xml");
    void stop_sending();  // the unit says no more, but still listens
    void close_unit();    // the unit hangs up

    std::string received();  // everything the library sent so far
    // The body of the library's next command, waiting up to 5 seconds for it to start;
    // NOTHING_SENT when none comes. A command framed otherwise fails the test.
    std::string command();
    bool client_was_closed();  // the library closed its end (unit sees EOF)

private:
    void connect_over_tcp(const char *unit_address);
    unsigned long client_inode_ = 0;
};

// One call of a command function against queued answers: what it must send and
// what it must return.
struct Command_case {
    const char *what;
    std::function<int(VEXA_api *)> call;
    std::vector<std::string> answers;
    std::string command;
    int result;
};

// Runs each case on a fresh Socket_pair: the call returns the result, and the library
// sent exactly the command.
void run_command_cases(const std::vector<Command_case> &cases);
