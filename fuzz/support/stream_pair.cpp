// SPDX-License-Identifier: BSD-2-Clause
// The fuzz targets' connections (see stream_pair.h).
#include "stream_pair.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

void fuzz_stream_pair(const uint8_t *data, size_t size, size_t room, int pair[2])
{
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        abort();
    int bytes = static_cast<int>(room);
    // Must come before the write: nothing reads pair[0] yet, so bytes the buffers cannot hold
    // would block this thread for good.
    for (int i = 0; i < 2; i++) {
        setsockopt(pair[i], SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        setsockopt(pair[i], SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    // A partial write aborts too, so no target runs on a cut stream; with size 0 the reader meets
    // the end at once.
    if (size > 0 && write(pair[1], data, size) != static_cast<ssize_t>(size))
        abort();
    shutdown(pair[1], SHUT_WR);
}
