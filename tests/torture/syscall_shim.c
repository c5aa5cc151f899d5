// SPDX-License-Identifier: BSD-2-Clause
/* A shim loaded with LD_PRELOAD into a program under test, so that a test sees what the
 * program does when a system call goes wrong. Its environment variables choose the mode:
 *
 * Failing a chosen call, for torture tests that fail every fallible call of a run in
 * turn and see how the program ends:
 *   VEXA_FAIL=NAME:N    the N-th call of NAME (counting from 1) fails, with the errno
 *                       a real failure of that call gives; it says so on standard error
 *   VEXA_COUNT=PATH     at exit, "NAME COUNT" lines for every call made
 *   VEXA_RECV_LOG=DIR   every byte recv() returns is appended to DIR/recv.FD, so that a
 *                       test knows what the program received before the failure
 * NAME is one of the calls below.
 *
 * A termination request at a chosen point of a busy capture:
 *   VEXA_SIGNAL_AFTER=BYTES:SIGNAL  once recv() calls have returned BYTES bytes in
 *                       all, the program sends itself SIGNAL (a number) before that
 *                       call returns; it says so on standard error. With VEXA_RECV_LOG
 *                       the test knows what was received up to that point.
 *
 * Short sends, which a blocking socket on this system never gives on its own:
 *   VEXA_SHORT_SEND_OF=N  every send() of exactly N bytes sends only the first half of
 *                         them; other sends pass unchanged
 *
 * Without these variables every call passes unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

// clang-format off
enum { RECV, SEND, READ, WRITE, WRITEV, OPEN, SELECT, MKFIFO, RENAME, ACCEPT, SOCKET, CONNECT,
       BIND, LISTEN, GETSOCKNAME, GETPEERNAME, FCNTL, CALLS };

static const struct {
    const char *name;
    int error;
} calls[CALLS] = {
    {"recv", ECONNRESET}, {"send", EPIPE},       {"read", EIO},       {"write", ENOSPC},   {"writev", ENOSPC},
    {"open", EACCES},     {"select", EINTR},     {"mkfifo", EACCES},  {"rename", EACCES},
    {"accept", EMFILE},   {"socket", EMFILE},    {"connect", ECONNREFUSED},
    {"bind", EADDRINUSE}, {"listen", EADDRINUSE}, {"getsockname", ENOBUFS},
    {"getpeername", ENOTCONN}, {"fcntl", EBADF},
};
// clang-format on

static unsigned long counts[CALLS];
static int failing = -1;
static unsigned long failing_at;
static size_t short_send_of;            /* 0: sends pass whole */
static unsigned long long signal_after; /* bytes received */
static unsigned long long received;
static int signal_number; /* 0: none */

static void report_counts(void)
{
    const char *path = getenv("VEXA_COUNT");
    FILE *f = path ? fopen(path, "w") : NULL;
    if (!f)
        return;
    for (int i = 0; i < CALLS; i++)
        fprintf(f, "%s %lu\n", calls[i].name, counts[i]);
    fclose(f);
}

__attribute__((constructor)) static void start(void)
{
    const char *fail = getenv("VEXA_FAIL");
    if (fail) {
        const char *colon = strchr(fail, ':');
        for (int i = 0; colon && i < CALLS; i++)
            if (strlen(calls[i].name) == (size_t)(colon - fail) &&
                strncmp(fail, calls[i].name, (size_t)(colon - fail)) == 0)
                failing = i;
        failing_at = colon ? strtoul(colon + 1, NULL, 10) : 0;
    }
    const char *signal_at = getenv("VEXA_SIGNAL_AFTER");
    if (signal_at) {
        char *end;
        signal_after = strtoull(signal_at, &end, 10);
        signal_number = *end == ':' ? atoi(end + 1) : 0;
    }
    const char *short_send = getenv("VEXA_SHORT_SEND_OF");
    if (short_send)
        short_send_of = strtoul(short_send, NULL, 10);
    atexit(report_counts);
}

/* The system's own function of that name, found once. */
// clang-format off
#define REAL(name) \
    static __typeof__(&name) real_##name; \
    if (!real_##name) \
        real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)
// clang-format on

static void say(const char *text)
{
    REAL(write);
    ssize_t ignored = real_write(2, text, strlen(text));
    (void)ignored;
}

/* Counts a call; true when this one is to fail (errno is then set). */
static int fails(int call)
{
    if (++counts[call] != failing_at || call != failing)
        return 0;
    char line[80];
    snprintf(line, sizeof line, "torture: failing %s call %lu\n", calls[call].name, failing_at);
    say(line);
    errno = calls[call].error;
    return 1;
}

/* After a receive: the chosen signal, once, when the bytes received reach the mark. */
static void signal_if_due(ssize_t got)
{
    if (signal_number <= 0 || got <= 0)
        return;
    unsigned long long before = received;
    received += (unsigned long long)got;
    if (before >= signal_after || received < signal_after)
        return;
    char line[80];
    snprintf(line, sizeof line, "torture: signal %d after %llu bytes received\n", signal_number,
             received);
    say(line);
    int saved = errno;
    raise(signal_number);
    errno = saved;
}

static void log_received(int fd, const void *data, ssize_t got)
{
    const char *dir = getenv("VEXA_RECV_LOG");
    if (!dir || got <= 0)
        return;
    char path[4096];
    snprintf(path, sizeof path, "%s/recv.%d", dir, fd);
    REAL(open);
    REAL(write);
    int log = real_open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0)
        return;
    ssize_t ignored = real_write(log, data, (size_t)got);
    (void)ignored;
    close(log);
}

ssize_t recv(int fd, void *buffer, size_t length, int flags)
{
    REAL(recv);
    if (fails(RECV))
        return -1;
    ssize_t got = real_recv(fd, buffer, length, flags);
    log_received(fd, buffer, got);
    signal_if_due(got);
    return got;
}

ssize_t send(int fd, const void *data, size_t length, int flags)
{
    REAL(send);
    if (fails(SEND))
        return -1;
    if (short_send_of && length == short_send_of)
        length /= 2;
    return real_send(fd, data, length, flags);
}

ssize_t read(int fd, void *buffer, size_t length)
{
    REAL(read);
    /* Only reads of files count: standard input is not one of the program's files. */
    if (fd > 2 && fails(READ))
        return -1;
    return real_read(fd, buffer, length);
}

ssize_t write(int fd, const void *data, size_t length)
{
    REAL(write);
    /* Only writes to files count: the error stream is how the program reports. */
    if (fd > 2 && fails(WRITE))
        return -1;
    return real_write(fd, data, length);
}

ssize_t writev(int fd, const struct iovec *pieces, int count)
{
    REAL(writev);
    if (fd > 2 && fails(WRITEV))
        return -1;
    return real_writev(fd, pieces, count);
}

int open(const char *path, int flags, ...)
{
    REAL(open);
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list rest;
        va_start(rest, flags);
        mode = (mode_t)va_arg(rest, int);
        va_end(rest);
    }
    return fails(OPEN) ? -1 : real_open(path, flags, mode);
}

int select(int n, fd_set *readable, fd_set *writable, fd_set *broken, struct timeval *timeout)
{
    REAL(select);
    return fails(SELECT) ? -1 : real_select(n, readable, writable, broken, timeout);
}

int mkfifo(const char *path, mode_t mode)
{
    REAL(mkfifo);
    return fails(MKFIFO) ? -1 : real_mkfifo(path, mode);
}

int rename(const char *from, const char *to)
{
    REAL(rename);
    return fails(RENAME) ? -1 : real_rename(from, to);
}

int accept(int fd, struct sockaddr *address, socklen_t *size)
{
    REAL(accept);
    return fails(ACCEPT) ? -1 : real_accept(fd, address, size);
}

int accept4(int fd, struct sockaddr *address, socklen_t *size, int flags)
{
    REAL(accept4);
    return fails(ACCEPT) ? -1 : real_accept4(fd, address, size, flags);
}

int socket(int domain, int type, int protocol)
{
    REAL(socket);
    return fails(SOCKET) ? -1 : real_socket(domain, type, protocol);
}

int connect(int fd, const struct sockaddr *address, socklen_t size)
{
    REAL(connect);
    return fails(CONNECT) ? -1 : real_connect(fd, address, size);
}

int bind(int fd, const struct sockaddr *address, socklen_t size)
{
    REAL(bind);
    return fails(BIND) ? -1 : real_bind(fd, address, size);
}

int listen(int fd, int backlog)
{
    REAL(listen);
    return fails(LISTEN) ? -1 : real_listen(fd, backlog);
}

int getsockname(int fd, struct sockaddr *address, socklen_t *size)
{
    REAL(getsockname);
    return fails(GETSOCKNAME) ? -1 : real_getsockname(fd, address, size);
}

int getpeername(int fd, struct sockaddr *address, socklen_t *size)
{
    REAL(getpeername);
    return fails(GETPEERNAME) ? -1 : real_getpeername(fd, address, size);
}

int fcntl(int fd, int command, ...)
{
    REAL(fcntl);
    va_list rest;
    va_start(rest, command);
    long argument = va_arg(rest, long);
    va_end(rest);
    return fails(FCNTL) ? -1 : real_fcntl(fd, command, argument);
}
