// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The unit's end of the framing, for the tests' scripted units: the messages a unit
// sends, and the reading of a command as the library frames it. Every wait is
// bounded, so that a library that never sends fails its test instead of hanging it.

#include <string>

// The longest a test's unit waits for the library: a test that stalls this long has
// failed anyway.
constexpr int UNIT_IO_LIMIT_MS = 20000;

// One message in the unit's framing: type line, length line, empty line, body.
std::string framed(const std::string &body, const std::string &type = "text/xml");

// An event message whose child is `child_xml`.
std::string framed_event(const std::string &child_xml);

// A command as the unit read it.
struct Received_command {
    std::string type;
    std::string body;
};

// True when `fd` becomes readable (data or its end) within `limit_ms`.
bool wait_readable(int fd, int limit_ms);

// Reads one command framed exactly as the library frames it: "Content-type: TYPE",
// "Content-length: DIGITS" and an empty line, each ending in CR LF, then the body.
// False on any other framing, the end of the connection, or a stall of
// UNIT_IO_LIMIT_MS.
bool read_command(int fd, Received_command *command);

// Sends all of `bytes`, or as much as the other end takes before it fails.
void send_all(int fd, const std::string &bytes);
