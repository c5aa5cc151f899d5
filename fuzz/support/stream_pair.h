// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// A connection that carries exactly the fuzzer's bytes: a socket pair whose second end
// has written them and is then shut for writing, so that a reader of the first end sees
// the bytes and then the end of the connection, as from a peer that hung up. Both ends
// stay open (the first can still send); the caller closes them.

#include <cstddef>
#include <cstdint>

// `room` is the most bytes either end buffers; `size` must fit it.
void fuzz_stream_pair(const uint8_t *data, size_t size, size_t room, int pair[2]);
