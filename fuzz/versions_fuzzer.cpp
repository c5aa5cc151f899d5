// SPDX-License-Identifier: BSD-2-Clause
// Fuzz target for imgflash's version rules: the input is split at NUL bytes into the
// unit's architecture, the running image's version and the release file's name (the
// first byte chooses the target image); each is read and the dependency test run. A
// release no row applies to ends in die, the defined answer (stops.h).
#include "versions.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/stops.h"

constexpr size_t max_input = 4096;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_stops_init();
    return 0;
}

// The next NUL-ended piece, in a block of exactly its own size.
static char *next_piece(const uint8_t *&data, const uint8_t *end)
{
    const uint8_t *stop = static_cast<const uint8_t *>(memchr(data, 0, size_t(end - data)));
    if (stop == nullptr)
        stop = end;
    size_t length = size_t(stop - data);
    char *piece = static_cast<char *>(malloc(length + 1));
    memcpy(piece, data, length);
    piece[length] = '\0';
    data = stop < end ? stop + 1 : end;
    return piece;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > max_input)
        return 0;
    int failsafe_target = data[0] & 1;
    const uint8_t *at = data + 1, *end = data + size;
    char *architecture = next_piece(at, end);
    char *running = next_piece(at, end);
    char *release = next_piece(at, end);
    fuzz_run([&] {
        same_family(architecture, release);
        versions_compatible(architecture, failsafe_target, running, release);
    });
    free(architecture);
    free(running);
    free(release);
    return 0;
}
