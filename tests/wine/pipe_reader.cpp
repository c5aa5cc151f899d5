// SPDX-License-Identifier: BSD-2-Clause
// pipe_reader \\.\pipe\NAME: the reader of a named pipe for the end-to-end tests of the
// Windows build. It waits (at most 20 seconds) until an instance of the pipe takes a
// reader, connects, copies everything that arrives to standard output until the writer
// closes its end, and exits with 0; on any failure it names it and exits with 1.

#include <windows.h>

#include <cstdio>

static int fail(const char *what)
{
    fprintf(stderr, "pipe_reader: %s failed, error %lu\n", what, GetLastError());
    return 1;
}

static HANDLE connect_to(const char *name)
{
    for (int waited_ms = 0; waited_ms < 20000; waited_ms += 10) {
        HANDLE pipe = CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            return pipe;
        DWORD error = GetLastError();
        // Not created yet, or its one instance still has the previous reader.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PIPE_BUSY)
            break;
        Sleep(10);
    }
    return INVALID_HANDLE_VALUE;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: pipe_reader \\\\.\\pipe\\NAME\n");
        return 1;
    }
    HANDLE pipe = connect_to(argv[1]);
    if (pipe == INVALID_HANDLE_VALUE)
        return fail("connecting to the pipe");
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    static char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) {
            if (GetLastError() == ERROR_BROKEN_PIPE)
                break;  // the writer closed its end: the file is complete
            return fail("reading the pipe");
        }
        for (DWORD done = 0; done < got;) {
            DWORD written = 0;
            if (!WriteFile(out, buffer + done, got - done, &written, nullptr) || written == 0)
                return fail("writing standard output");
            done += written;
        }
    }
    CloseHandle(pipe);
    return 0;
}
