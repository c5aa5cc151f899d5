// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// dchanterm's terminal on the unit's LAPD layer: the primitives it reads from the data
// connection (a 2-byte length, then tag, flags, opcode, a reserved byte and the data),
// what it prints for each, and the requests it sends back. While it waits it also
// serves the control connection's events, so that they never pile up on the unit.

#include "vexa_api.h"

// A primitive after its length field: its header, and the most data it may carry.
constexpr int SU_HEADER = 6;
constexpr int SU_MAX_PAYLOAD = 300;

// One line of the terminal on standard output, handed on at once so that a reader of a
// pipe sees it.
void terminal_line(const char *format, ...);

// The character a byte from the line is shown as: printable ASCII as itself, every
// other byte as '.', so that the line never drives the user's terminal.
char shown_as(unsigned char byte);

// Asks for the data link, then reads and answers primitives until the data connection
// ends, handing every event of the control connection to the record's handler as it
// comes (a control connection that is gone, or PLATFORM_NO_SOCKET, is no longer
// watched). Every way out is through die (a closed data connection, a length that
// cannot be a primitive's, a failed send or wait).
[[noreturn]] void dump_incoming_lapd(VEXA_api *api, int socket);
