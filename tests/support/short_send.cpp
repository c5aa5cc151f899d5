// SPDX-License-Identifier: BSD-2-Clause
// Preloaded into a program under test (LD_PRELOAD) to make a socket take only part of
// what is sent: every send of exactly VEXA_SHORT_SEND_OF bytes sends half of them.
// Other sends pass unchanged. Lets a test show what a program does after a short send,
// which a blocking socket on this system never gives on its own.

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdlib>

extern "C" ssize_t send(int socket, const void *data, size_t length, int flags)
{
    using Send = ssize_t (*)(int, const void *, size_t, int);
    static Send real_send = reinterpret_cast<Send>(dlsym(RTLD_NEXT, "send"));
    static const char *size = std::getenv("VEXA_SHORT_SEND_OF");
    if (size && length == std::strtoul(size, nullptr, 10))
        length /= 2;
    return real_send(socket, data, length, flags);
}
