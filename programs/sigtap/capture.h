// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The capture loop: destinations (numbered files, one file, standard output, a named
// pipe), their headers, and the rotation rule.

#include "options.h"
#include "platform.h"

// Runs the capture; returns only with -s, once the first file is complete.
void convert_to_pcap(VEXA_api *api, int data_socket, const Capture_options *options);

// Nonzero while the current file is to continue.
int keep_capturing(int packets, const Capture_options *options);

void init_timer(int seconds);
void set_timer(int seconds);
int read_and_restart_timer(int seconds);   // 1 when the period has ended (and restarts it)

platform_handle open_packet_file(const Capture_options *options, int *file_number);
// Ends a file: closes it, or, for a pipe that goes on, leaves that to the next instance.
void close_packet_file(const Capture_options *options, platform_handle handle);
void make_file_timestamp(const Capture_options *options, char *buffer);   // 40 bytes
void open_file_for_writing(platform_handle *handle, const char *path);
platform_handle open_windows_pipe(const char *name);
platform_handle stdout_handle_or_file(void);
