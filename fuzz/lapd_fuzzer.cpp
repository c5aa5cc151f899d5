// SPDX-License-Identifier: BSD-2-Clause
// Fuzz target for dchanterm's terminal: the primitives the unit's LAPD layer sends,
// read and answered until the data connection ends. The stream is written into one
// end of a socket pair and that end is shut for writing, so the terminal sees exactly
// these bytes, then the end; its requests go the other way and are read and thrown
// away by a thread of the target's, as the unit would take them. The record has no
// control connection, so only the data connection is watched. Every way out is
// through die (stops.h).
#include "terminal.h"

#include "platform.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <thread>

#include "support/stops.h"
#include "support/stream_pair.h"

constexpr size_t max_stream = 16 * 1024;

// Takes in what the terminal sends until it closes its end.
static void drain(int fd)
{
    char scrap[4096];
    while (read(fd, scrap, sizeof scrap) > 0) {
    }
}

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
    std::thread unit(drain, pair[1]);
    VEXA_api api{};
    api.control_socket = PLATFORM_NO_SOCKET;
    fuzz_run([&] { dump_incoming_lapd(&api, pair[0]); });
    close(pair[0]);
    unit.join();
    close(pair[1]);
    return 0;
}
