// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// sigtap's core as another front end (the Wireshark capture interface) uses it: the
// capture options and the command-line rules that fill them, the set-up on the unit,
// and the capture of the unit's signal units into one stream. The other headers of
// this folder are sigtap's own.

#include "options.h"
#include "platform.h"
#include "scan_number.h"

// Refuses, before anything is sent or created, a command line that could not be
// carried out: MTP-2 or LAPD on an SDH path, more distinct sources than layer-1 set-up
// can list, an SDH path longer than a pcapng interface name may be.
void check_channels_fit(const Capture_options *options);

void connect_to_vexa(VEXA_api *api, const Capture_options *options);

// Everything after the control connection: the hardware description, layer 1 (unless
// skipped) and one monitoring job per channel. Returns the unit's data connection,
// accepted right after the first job.
int start_monitoring(VEXA_api *api, const Capture_options *options);

// What an MTP-2 packet holds of its signal unit: sigtap's files keep the unit's 2-byte
// FCS; without it Wireshark decodes the packets with no preference set (the unit has
// checked the FCS already), and the stream's interface blocks say so (if_fcslen 0), so
// that a replay sends the packets whole. The other protocols' packets are the same
// either way.
enum Mtp2_fcs {
    MTP2_WITH_FCS,
    MTP2_WITHOUT_FCS,
};

// Writes one capture stream into `handle`: the file's header, then the packets of the
// signal units arriving on `data_socket`, each batch of them handed to the system
// before the program waits for more. Returns once a caught termination request
// (platform_catch_termination) has ended the wait, or after options->rotate_packets
// packets when that is set, with every packet handed to the system; a stream has no
// rotation period (rotate_seconds is 0). A stop of the capture ends the program.
// Every 10 seconds and at its end the stream carries an interface statistics block per
// channel: the capture's start, the time, and the packets of that channel so far.
// `between_runs`, when given, is called after every run of conversions.
void capture_stream(VEXA_api *api, int data_socket, platform_handle handle,
                    const Capture_options *options, Mtp2_fcs fcs,
                    void (*between_runs)(void) = nullptr);
// The microseconds the stream's writes have taken so far: when its reader cannot keep
// up, nearly all of the time.
int64_t stream_write_time_us(void);
