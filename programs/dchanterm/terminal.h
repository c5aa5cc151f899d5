#pragma once
// dchanterm's terminal on the unit's LAPD layer: the primitives it reads from the data
// connection (a 2-byte length, then tag, flags, opcode, a reserved byte and the data),
// what it prints for each, and the requests it sends back.

// A primitive after its length field: its header, and the most data it may carry.
constexpr int SU_HEADER = 6;
constexpr int SU_MAX_PAYLOAD = 300;

// One line of the terminal on standard output, handed on at once so that a reader of a
// pipe sees it.
void terminal_line(const char *format, ...);

// Asks for the data link, then reads and answers primitives until the data connection
// ends; every way out is through die (a closed connection, a length that cannot be a
// primitive's, a failed send).
[[noreturn]] void dump_incoming_lapd(int socket);
