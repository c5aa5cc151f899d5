// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The capture loop: destinations (numbered files, one file, standard output, a named
// pipe), their headers, the rotation rule, and the loop of reception runs that sigtap's
// files and a front end's stream (capture_stream) share.

#include "reception.h"

// Runs the capture; returns only with -s, once the first file is complete, or at a
// caught termination request, with the file closed.
void convert_to_pcap(VEXA_api *api, int data_socket, const Capture_options *options);

// Runs of reception (receive, convert into the batch, hand the batch to the system
// before each wait) until the rotation rule ends the file or a caught termination
// request ends the capture (checked before every run); then the batch is handed to the
// system. Returns with the receiver holding what is left for
// the next file.
void capture_packets(VEXA_api *api, Receiver *rx, Packet_batch *out, Conversion conversion,
                     const Capture_options *options);

// Nonzero while the current file is to continue.
int keep_capturing(int packets, const Capture_options *options);

void init_timer(int seconds);
void set_timer(int seconds);
int read_and_restart_timer(int seconds);  // 1 when the period has ended (and restarts it)

platform_handle open_packet_file(const Capture_options *options, int *file_number);
// Ends a file: closes it, or, for a pipe that goes on, leaves that to the next instance.
void close_packet_file(const Capture_options *options, platform_handle handle);
void make_file_timestamp(const Capture_options *options, char *buffer);  // 40 bytes
void open_file_for_writing(platform_handle *handle, const char *path);
platform_handle open_windows_pipe(const char *name);
platform_handle stdout_handle_or_file(void);
