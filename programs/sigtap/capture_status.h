// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// What a capture has done so far: the packets captured and the files written, shown once
// a second on a status line while standard error is a terminal, and told in one line
// when a termination request ends the capture.

#include <cstdint>

// Starts the count and the status line's clock.
void capture_status_start(void);

// Counts the packets of one reception run and redraws the status line when it is due.
void capture_status_packets(int packets);

// Counts a file begun (each file of a rotation, each instance of a pipe).
void capture_status_file(void);

// The end of a capture that a termination request stopped, after every packet has been
// handed to the system: "N packets captured, M files written", always printed.
void capture_status_end(void);
