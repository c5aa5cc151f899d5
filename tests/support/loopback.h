// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Loopback addresses for the tests' units. All of 127.0.0.0/8 is local, so each test
// process takes addresses of its own and parallel tests never share one.

#include <string>

// A loopback address no other test process is likely to use: each call gives another.
std::string fresh_loopback_address();

// A TCP socket bound to port 2089 (the unit's port) of a fresh loopback address, which
// it stores in `address`; -1 when none is free.
int bind_unit_port(std::string *address);

// A loopback address that nothing listens on: connecting there is refused.
std::string unused_loopback_address();

// A TCP connection from the local address `local` to 127.0.0.1:port, as the unit (or a
// stranger) opening a data connection makes it. Returns the socket; a failure fails
// the test.
int connect_from(const std::string &local, int port);
