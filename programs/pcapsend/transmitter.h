// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The replay's transmitter: a frame-relay layer job on one timeslot of the unit, and
// the copy of every signal unit of the capture to the job's data connection.
//
// Transmit frame, one per signal unit, back to back on the data connection:
//   0  length, 2 bytes big-endian: the bytes that follow (the unit's length + 4)
//   2  0x00 0x03 0x00 0x00
//   6  the signal unit (up to 300 bytes), without FCS

#include "vexa_api.h"

constexpr int FRAME_HEADER = 6;

// Starts the frame-relay layer on span and timeslot and returns the unit's data
// connection to it; every failure ends the program.
int setup_transmitter(VEXA_api *api, const char *span, int timeslot);

// Sends every MSU of the open capture: every signal unit whose MTP-2 header, as sent,
// has a length indicator of 3 or more. Fill-in and link-status units (below 3), which
// the unit's own MTP-2 sends, are skipped and the replay goes on. Then prints the
// summary (the bytes of the units sent) and sleeps while the unit drains what it has
// buffered: one second per whole 7000 bytes sent, plus one.
void copy_packets(int data_socket);
