// SPDX-License-Identifier: BSD-2-Clause
// Fuzz target for sigtap's signal-unit stream: the bytes of a data connection taken
// apart by the reception code and converted by one protocol's conversion in one file
// format, through the capture loop sigtap and the Wireshark capture interface share,
// until the stream ends.
//
// The first input byte chooses the protocol (bits 0-2, modulo 6; 6 is MTP-2 without
// its FCS, as the Wireshark capture interface writes it), the file format (bit 3), the
// number of channels of the run (bits 4-5, 1 to 4, so that tags that name no channel
// occur) and how the units are taken: one at a time, a new file after each packet (bit
// 6), else a new file every 3 packets when bit 7 is set, else all buffered units in one
// run and one file; the rest is the stream. It is written into one end of a socket pair
// that is then closed, so the reception ends with its "unexpectedly closed" stop after
// the last byte (or earlier at a corrupt length); the files go to /dev/null.
#include "capture.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "support/stops.h"
#include "support/stream_pair.h"

constexpr size_t max_stream = 64 * 1024;

static Receiver receiver;
static Packet_batch batch;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_stops_init();
    return 0;
}

static void choose_run(uint8_t choice)
{
    options = Capture_options{};
    options.protocol = static_cast<Protocol>((choice & 7) % 6);
    options.format = choice & 0x08 ? FORMAT_CLASSIC : FORMAT_PCAPNG;
    options.link_type = 140;
    options.n_channels = 1 + ((choice >> 4) & 3);
    static char span[] = "1A";
    for (int i = 0; i < options.n_channels; i++) {
        options.channels[i].span = span;
        options.channels[i].timeslots[0] = 16 + i;
        options.channels[i].n_timeslots = 1;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > max_stream)
        return 0;
    choose_run(data[0]);
    int stream[2], control[2];
    fuzz_stream_pair(data + 1, size - 1, 4 * max_stream, stream);
    close(stream[1]);
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, control) != 0)  // quiet: no event comes
        abort();

    VEXA_api api{};
    api.control_socket = control[0];
    api.event_handler = vexa_silent_event_handler;
    platform_handle file = platform_create_file("/dev/null");
    Conversion conversion =
        conversion_for(options.protocol, (data[0] & 7) == 6 ? MTP2_WITHOUT_FCS : MTP2_WITH_FCS);
    options.rotate_packets = data[0] & 0x40 ? 1 : data[0] & 0x80 ? 3 : 0;
    fuzz_run([&] {
        receiver_start(&receiver, stream[0]);
        for (;;) {
            batch_start_file(&batch, file, &options);
            capture_packets(&api, &receiver, &batch, conversion, &options);
        }
    });
    platform_close(file);
    close(stream[0]);
    close(control[0]);
    close(control[1]);
    return 0;
}
