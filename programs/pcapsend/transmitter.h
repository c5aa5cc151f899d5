// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The replay's transmitter: a frame-relay layer job on one timeslot of the unit, and
// the copy of every signal unit of the capture to the job's data connection.
//
// Transmit frame, one per signal unit, back to back on the data connection:
//   0  length, 2 bytes big-endian: the bytes that follow (the unit's length + 4)
//   2  0x00 0x03 0x00 0x00
//   6  the signal unit (up to 300 bytes), without FCS

#include "pcapng_reader.h"
#include "replay_plan.h"
#include "vexa_api.h"

constexpr int FRAME_HEADER = 6;

// Starts the frame-relay layer on span and timeslot and returns the unit's data
// connection to it; every failure ends the program.
int setup_transmitter(VEXA_api *api, const char *span, int timeslot);

// What a signal unit is, by the length indicator of its MTP-2 header as it is sent (its
// low six bits): an MSU (3 or more), a fill-in unit (0), a link-status unit (1 or 2), or
// a unit too short to have that header.
enum Unit_kind { UNIT_MSU, UNIT_FISU, UNIT_LSSU, UNIT_SHORT, UNIT_KINDS };
Unit_kind unit_kind(const Pcap_unit &unit);

// Sends every MSU of the open capture `capture`: every signal unit whose MTP-2 header,
// as sent, has a length indicator of 3 or more. Fill-in and link-status units (below
// 3), which the unit's own MTP-2 sends, are skipped and the replay goes on. Then prints
// the summary (the bytes of the units sent) and sleeps while the unit drains what it
// has buffered: one second per whole 7000 bytes sent, plus one.
// The options may keep to the packets of a range, send the selection several times
// (reading the capture again for each loop after the first), and time each MSU (see
// replay_plan.h); frames due by now go out together, and the batch is sent before each
// wait and after it. With any of these options a line before the summary gives the
// MSUs sent, the units skipped by kind, the time from the first MSU to the last send
// and the rate; a caught termination request sends the batch, prints that line and
// ends the program as the request would have.
void copy_packets(int data_socket, const char *capture, const Replay_options &options,
                  const Replay_plan &plan);
