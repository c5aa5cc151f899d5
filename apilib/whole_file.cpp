// SPDX-License-Identifier: BSD-2-Clause
// Files uploaded in one piece: opened and sized first, read whole when the upload is
// due.

#define VEXA_SOURCE_FILE "vexa_apilib"
#include "platform.h"
#include "vexa_api.h"

#include <climits>
#include <cstdlib>

VEXA_whole_file vexa_open_whole_file(const char *path, const char *unable_to_open,
                                     const char *too_large)
{
    platform_handle file = platform_open_file(path);
    int64_t size = 0;
    // The size is asked for only once the file has opened, as the || stops at a missing handle.
    // die never returns, so the lines below can rely on an open file and a valid size.
    if (file == PLATFORM_NO_HANDLE || platform_file_size(file, &size) != 0)
        die(unable_to_open);
    if (size > INT_MAX)
        die(too_large);
    return VEXA_whole_file{file, static_cast<int>(size)};
}

char *vexa_read_whole_file(VEXA_whole_file file)
{
    char *data = static_cast<char *>(checked_malloc(static_cast<size_t>(file.length)));
    int got = 0;
    // A read may deliver fewer bytes than asked, so got moves the target on and shrinks the
    // request until the length measured at opening is reached.
    while (got < file.length) {
        long n = platform_read(file.handle, data + got, static_cast<size_t>(file.length - got));
        if (n <= 0)
            break;
        got += static_cast<int>(n);
    }
    platform_close(file.handle);
    if (got == file.length)
        return data;
    free(data);
    return nullptr;
}
