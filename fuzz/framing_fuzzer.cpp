// SPDX-License-Identifier: BSD-2-Clause
// Fuzz target for the framing reader: a byte stream from the unit, mixing events and
// answers, read message by message with vexa_next_non_event until it ends. Events go
// to the library's printing event handler.
//
// The reader sees exactly these bytes and then the end of the connection, as from a
// unit that hung up (stream_pair.h). A stop (an assertion, die) is the reader's defined answer to a broken
// stream (stops.h).
#include "vexa_api.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/stops.h"
#include "support/stream_pair.h"

// The most a socket pair carries at once here; longer inputs say nothing new.
constexpr size_t max_stream = 64 * 1024;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_stops_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > max_stream)
        return 0;
    int pair[2];
    fuzz_stream_pair(data, size, 4 * max_stream, pair);
    close(pair[1]);

    VEXA_api api{};
    api.control_socket = pair[0];
    api.event_handler = vexa_event_handler;
    fuzz_run([&] {
        while (VEXA_resp *resp = vexa_next_non_event(&api))
            vexa_free_resp(resp);
    });
    if (api.control_socket >= 0)
        close(api.control_socket);
    return 0;
}
