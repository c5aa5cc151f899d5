// SPDX-License-Identifier: BSD-2-Clause
// pipe_server \\.\pipe\NAME BYTES: the reader of a named pipe that it makes itself, as
// Wireshark on Windows makes the pipe an extcap program writes its capture into. It
// creates the pipe, says "pipe_server: listening" on standard error, waits (at most 20
// seconds) for the writer, copies the first BYTES bytes that arrive to standard output,
// closes the pipe and exits with 0; on any failure it names it and exits with 1.

#include <windows.h>

#include <cstdio>
#include <cstdlib>

static int fail(const char *what)
{
    fprintf(stderr, "pipe_server: %s failed, error %lu\n", what, GetLastError());
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: pipe_server \\\\.\\pipe\\NAME BYTES\n");
        return 1;
    }
    long wanted = strtol(argv[2], nullptr, 10);
    HANDLE pipe = CreateNamedPipeA(argv[1], PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0,
                                   65536, 20000, nullptr);
    if (pipe == INVALID_HANDLE_VALUE)
        return fail("creating the pipe");
    fprintf(stderr, "pipe_server: listening\n");
    fflush(stderr);
    if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
        return fail("waiting for the writer");
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    static char buffer[65536];
    while (wanted > 0) {
        DWORD got = 0;
        DWORD ask = wanted < static_cast<long>(sizeof buffer) ? static_cast<DWORD>(wanted)
                                                              : static_cast<DWORD>(sizeof buffer);
        if (!ReadFile(pipe, buffer, ask, &got, nullptr))
            return fail("reading the pipe");
        for (DWORD done = 0; done < got;) {
            DWORD written = 0;
            if (!WriteFile(out, buffer + done, got - done, &written, nullptr))
                return fail("writing standard output");
            done += written;
        }
        wanted -= static_cast<long>(got);
    }
    // The reader leaves while the writer still writes.
    CloseHandle(pipe);
    return 0;
}
