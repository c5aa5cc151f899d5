// SPDX-License-Identifier: BSD-2-Clause
// file_reader PATH: reads a file the way a Windows program that follows a growing file
// does (for reading, sharing reading and writing with its writer), copies what the
// file holds now to standard output, then tries what a reader must not be able to do
// while the writer has it: open it for writing, and delete it. Each try is reported
// on standard error as "write: allowed" or "write: refused, error N" (and "delete: ...").
// Exits with 0 when the file could be read, 1 (naming the failure) otherwise.

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>

static int fail(const char *what)
{
    fprintf(stderr, "file_reader: %s failed, error %lu\n", what, GetLastError());
    return 1;
}

static void report(const char *what, BOOL allowed)
{
    if (allowed)
        fprintf(stderr, "%s: allowed\n", what);
    else
        fprintf(stderr, "%s: refused, error %lu\n", what, GetLastError());
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: file_reader PATH\n");
        return 1;
    }
    const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file = CreateFileA(argv[1], GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return fail("opening the file for reading");
    _setmode(_fileno(stdout), _O_BINARY);
    static char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr))
            return fail("reading the file");
        if (got == 0)
            break;
        fwrite(buffer, 1, got, stdout);
    }
    fflush(stdout);
    CloseHandle(file);

    HANDLE writer = CreateFileA(argv[1], GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    report("write", writer != INVALID_HANDLE_VALUE);
    if (writer != INVALID_HANDLE_VALUE)
        CloseHandle(writer);
    report("delete", DeleteFileA(argv[1]));
    return 0;
}
