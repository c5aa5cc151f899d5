// SPDX-License-Identifier: BSD-2-Clause
// POSIX backend of the platform layer.

#include "platform.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>

// ---- process -------------------------------------------------------------

int platform_startup(void)
{
    // A write to a closed socket, pipe or stdout must fail with EPIPE so that the
    // caller's message appears, instead of the process being killed silently.
    signal(SIGPIPE, SIG_IGN);
    return 0;
}

// Null means the system's own sleep is used. The setting holds for the whole process.
static platform_sleep_function replaced_sleep = nullptr;

void platform_sleep_ms(unsigned milliseconds)
{
    if (replaced_sleep) {
        replaced_sleep(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void platform_replace_sleep(platform_sleep_function sleep)
{
    replaced_sleep = sleep;
}

static volatile sig_atomic_t termination_requested;
static volatile sig_atomic_t termination_signal;

// The requests caught, and what they did before.
static const int termination_signals[] = {SIGTERM, SIGINT};
static struct sigaction previous_actions[2];
static bool caught[2];

static void note_termination(int number)
{
    // A second request does not wait for the first to be served.
    if (termination_requested) {
        signal(number, SIG_DFL);
        raise(number);
        return;
    }
    termination_signal = number;
    termination_requested = 1;
}

int platform_catch_termination(void)
{
    struct sigaction action = {};
    action.sa_handler = note_termination;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: the request ends a wait at once.
    for (int i = 0; i < 2; i++) {
        struct sigaction now;
        if (sigaction(termination_signals[i], nullptr, &now) != 0)
            return -1;
        // A signal ignored from the start (a background job of a shell) stays ignored.
        if (now.sa_handler == SIG_IGN)
            continue;
        if (sigaction(termination_signals[i], &action, &previous_actions[i]) != 0)
            return -1;
        caught[i] = true;
    }
    return 0;
}

int platform_termination_requested(void)
{
    return termination_requested ? 1 : 0;
}

void platform_end_as_requested(void)
{
    int number = termination_signal != 0 ? static_cast<int>(termination_signal) : SIGTERM;
    fflush(nullptr);
    signal(number, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(number);
    _exit(128 + number);  // not reached: the signal's default action ends the program
}

void platform_release_termination(void)
{
    for (int i = 0; i < 2; i++) {
        if (caught[i])
            sigaction(termination_signals[i], &previous_actions[i], nullptr);
        caught[i] = false;
    }
    if (termination_requested)
        platform_end_as_requested();
}

// A reader that has gone is how a capture into a pipe ends (Wireshark stops reading):
// nothing to report.
static void end_quietly(int)
{
    // _exit may be called from a signal handler, while exit may not: it would run exit handlers
    // and flush stdio buffers.
    _exit(0);
}

// Must come after platform_startup, as the last call to signal decides and startup sets SIGPIPE to
// be ignored. Sockets are not affected, since platform_send suppresses the signal.
void platform_end_when_reader_leaves(void)
{
    signal(SIGPIPE, end_quietly);
}

// ---- output handles ------------------------------------------------------

platform_handle platform_stdout(void)
{
    return STDOUT_FILENO;
}

platform_handle platform_stderr(void)
{
    return STDERR_FILENO;
}

platform_handle platform_create_file(const char *path)
{
    // An existing file loses its contents at once. The mode 0644 is further reduced by the
    // process's umask.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    return fd < 0 ? PLATFORM_NO_HANDLE : fd;
}

// After a failed write: true when it is worth trying again, because a signal
// interrupted it or because a non-blocking descriptor (a parent may leave standard
// output so) was full and has become writable, as a blocking write would have waited.
static bool write_can_go_on(int fd)
{
    // errno must still be that of the failed write, so no other call may come between the two.
    if (errno == EINTR)
        return true;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        return false;
    struct pollfd p = {fd, POLLOUT, 0};
    int ready;
    do {
        ready = poll(&p, 1, -1);
    } while (ready < 0 && errno == EINTR);
    // poll also reports 1 for an error or a hang-up on the descriptor; the repeated write then
    // fails with the real cause.
    return ready == 1;
}

long platform_write(platform_handle handle, const void *data, size_t length)
{
    // Without this, writev would return 0 for the empty piece, which platform_write_pieces takes
    // for a failure.
    if (length == 0)
        return 0;
    platform_piece piece = {data, length};
    // The result is the full length or -1, never a partial count; after -1 some of the bytes may
    // already have been written.
    return platform_write_pieces(handle, &piece, 1) == 0 ? static_cast<long>(length) : -1;
}

int platform_write_pieces(platform_handle handle, const platform_piece *pieces, int count)
{
    // Longer lists go out in batches: 150 pieces take rounds of 64, 64 and 22. The pieces are
    // copied into vec, so a short write can adjust the entries without touching the caller's
    // array.
    constexpr int max_pieces = 64;
    struct iovec vec[max_pieces];
    while (count > 0) {
        int n = count < max_pieces ? count : max_pieces;
        for (int i = 0; i < n; i++) {
            vec[i].iov_base = const_cast<void *>(pieces[i].data);
            vec[i].iov_len = pieces[i].length;
        }
        int first = 0;
        while (first < n) {
            ssize_t written = writev(static_cast<int>(handle), vec + first, n - first);
            if (written < 0 && write_can_go_on(static_cast<int>(handle)))
                continue;
            // A return of 0 counts as failure too, otherwise the loop could spin without progress.
            if (written <= 0)
                return -1;
            // Skip what the kernel took; a short write resumes inside a piece.
            size_t left = static_cast<size_t>(written);
            // With pieces of 10, 20 and 30 bytes and 15 written, the first is skipped and 5 bytes
            // remain; the second then starts 5 bytes in with 15 to go. Empty pieces are passed
            // over as well.
            while (first < n && left >= vec[first].iov_len) {
                left -= vec[first].iov_len;
                first++;
            }
            if (first < n) {
                vec[first].iov_base = static_cast<char *>(vec[first].iov_base) + left;
                vec[first].iov_len -= left;
            }
        }
        pieces += n;
        count -= n;
    }
    return 0;
}

void platform_flush(platform_handle)
{
    // write(2) has already handed every byte to the kernel.
}

void platform_close(platform_handle handle)
{
    close(static_cast<int>(handle));
}

int platform_truncate_file(platform_handle handle, int64_t length)
{
    struct stat st;
    int fd = static_cast<int>(handle);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    int result;
    do {
        result = ftruncate(fd, static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    return result == 0 ? 0 : -1;
}

int platform_write_at(platform_handle handle, int64_t offset, const void *data, size_t length)
{
    struct stat st;
    int fd = static_cast<int>(handle);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        ssize_t n = pwrite(fd, p, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        p += n;
        offset += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

// ---- text streams ----------------------------------------------------------

int platform_write_text(FILE *stream, const char *text, size_t length)
{
    fflush(stream);
    int fd = fileno(stream);
    while (length > 0) {
        ssize_t written = write(fd, text, length);
        if (written < 0 && write_can_go_on(fd))
            continue;
        if (written <= 0)
            return -1;
        text += written;
        length -= static_cast<size_t>(written);
    }
    return 0;
}

int platform_is_terminal(FILE *stream)
{
    return isatty(fileno(stream)) == 1;
}

size_t platform_pipe_prefix(const char *name)
{
    static const char prefix[] = "\\\\.\\pipe\\";
    size_t n = sizeof prefix - 1;
    return strncmp(name, prefix, n) == 0 ? n : 0;
}

int platform_reserved_name(const char *)
{
    return 0;  // the device names of Windows are ordinary file names here
}

// "\\.\pipe\" followed by the FIFO's path.
static const char *fifo_path(const char *name)
{
    return name + platform_pipe_prefix(name);
}

static int is_fifo(const char *path, int *exists)
{
    // lstat does not follow links, so a symbolic link counts as an existing file that is not a
    // FIFO, even when it points to one.
    struct stat st;
    *exists = lstat(path, &st) == 0;
    return *exists && S_ISFIFO(st.st_mode);
}

int platform_pipe_create(platform_pipe *pipe, const char *name)
{
    const char *path = fifo_path(name);
    pipe->handle = PLATFORM_NO_HANDLE;
    // Only the pointer is kept: the string must live as long as the pipe is used.
    pipe->name = name;
    int exists;
    int fifo = is_fifo(path, &exists);
    if (exists)
        return fifo ? 0 : -1;  // never replace a file that is not a FIFO
    return mkfifo(path, 0600) == 0 ? 0 : -1;
}

// A fresh FIFO under a temporary name beside `path`. Returns 0 on success.
static int make_temporary_fifo(const char *path, char *temporary, size_t size)
{
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        // For the path "cap", process 1234 and the first attempt this gives "cap.1234.0". Being in
        // the same directory, it can be renamed over the path without crossing file systems.
        int n = snprintf(temporary, size, "%s.%ld.%u", path, static_cast<long>(getpid()), attempt);
        if (n < 0 || static_cast<size_t>(n) >= size)
            return -1;
        if (mkfifo(temporary, 0600) == 0)
            return 0;
        // Only a name already taken is worth another attempt; any other error would come back each
        // time.
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

// The new FIFO is renamed over the path before the current file is closed: a reader
// that reopens the path the moment its file ends finds the new FIFO, never the old
// one (which no writer would ever open again) and never no file at all.
int platform_pipe_renew(platform_pipe *pipe)
{
    const char *path = fifo_path(pipe->name);
    int exists;
    // A path that has vanished is accepted, and the rename below puts a FIFO there again.
    if (!is_fifo(path, &exists) && exists)
        return -1;  // never replace a file that is not a FIFO
    char temporary[PATH_MAX];
    if (make_temporary_fifo(path, temporary, sizeof temporary) != 0)
        return -1;
    if (rename(temporary, path) != 0) {
        // Removes the temporary FIFO; the current handle stays open on this failure.
        unlink(temporary);
        return -1;
    }
    close(static_cast<int>(pipe->handle));
    pipe->handle = PLATFORM_NO_HANDLE;
    return 0;
}

int platform_pipe_connect(platform_pipe *pipe)
{
    // A caught request ends the wait for the reader (one that comes just before the
    // open is noticed there too; a second one ends the program in any case).
    int fd = -1;
    while (!termination_requested) {
        fd = open(fifo_path(pipe->name), O_WRONLY | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR)
            break;
    }
    if (fd < 0)
        return -1;
    pipe->handle = fd;
    return 0;
}

// ---- input files ------------------------------------------------------------

platform_handle platform_open_file(const char *path)
{
    int fd;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? PLATFORM_NO_HANDLE : fd;
}

int platform_file_size(platform_handle handle, int64_t *size)
{
    struct stat st;
    // st_size is meaningful as a length for regular files, so anything else is refused.
    if (fstat(static_cast<int>(handle), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    *size = static_cast<int64_t>(st.st_size);
    return 0;
}

int platform_regular_file(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return -1;
    return S_ISREG(st.st_mode) ? 1 : 0;
}

long platform_read(platform_handle handle, void *buffer, size_t length)
{
    ssize_t got;
    do {
        got = read(static_cast<int>(handle), buffer, length);
    } while (got < 0 && errno == EINTR);
    return got;
}

// ---- control pipes ---------------------------------------------------------

platform_handle platform_open_pipe_nonblocking(const char *path, int for_writing)
{
    int fd = open(path, (for_writing ? O_WRONLY : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
    return fd < 0 ? PLATFORM_NO_HANDLE : fd;
}

long platform_read_available(platform_handle handle, void *buffer, size_t length)
{
    ssize_t got;
    do {
        got = read(static_cast<int>(handle), buffer, length);
    } while (got < 0 && errno == EINTR);
    if (got < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    return got == 0 ? -1 : got;  // no writer has the FIFO open
}

// SIGPIPE is held back around the write, and one it raised is taken before it is let
// through again: the reader of a control pipe leaving never ends the capture.
long platform_write_available(platform_handle handle, const void *data, size_t length)
{
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    ssize_t put;
    do {
        put = write(static_cast<int>(handle), data, length);
    } while (put < 0 && errno == EINTR);
    int error = errno;
    if (put < 0 && error == EPIPE) {
        const struct timespec no_wait = {0, 0};
        while (sigtimedwait(&pipe_signal, nullptr, &no_wait) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (put < 0)
        return error == EAGAIN || error == EWOULDBLOCK ? 0 : -1;
    return put;
}

// ---- time ------------------------------------------------------------------

int platform_local_time(int64_t when, struct tm *local)
{
    time_t seconds = static_cast<time_t>(when);
    return localtime_r(&seconds, local) != nullptr ? 0 : -1;
}

// ---- one-shot timer --------------------------------------------------------

static int64_t monotonic_ns(void)
{
    struct timespec ts;
    // The monotonic clock is not moved by changes to the system time, so a deadline neither jumps
    // nor stalls when the clock is set.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t platform_monotonic_ms(void)
{
    return monotonic_ns() / 1000000;
}

int platform_timer_create(platform_timer *timer)
{
    // A timer that was created but not armed never counts as fired.
    timer->deadline_ns = INT64_MAX;
    timer->handle = 0;
    return 0;
}

int platform_timer_arm(platform_timer *timer, int seconds)
{
    // The cast comes before the multiplication: 3 seconds are already 3000000000 ns, too much for
    // a 32-bit int. Arming again replaces the deadline.
    timer->deadline_ns = monotonic_ns() + static_cast<int64_t>(seconds) * 1000000000;
    return 0;
}

int platform_timer_fired(platform_timer *timer)
{
    // Nothing runs in the background; the clock is compared on each call, and the answer stays 1
    // until the timer is armed again.
    return monotonic_ns() >= timer->deadline_ns;
}

// ---- precise waits ---------------------------------------------------------

int64_t platform_monotonic_ns(void)
{
    return monotonic_ns();
}

int platform_sleep_until(int64_t deadline_ns)
{
    struct timespec deadline;
    deadline.tv_sec = static_cast<time_t>(deadline_ns / 1000000000);
    deadline.tv_nsec = static_cast<long>(deadline_ns % 1000000000);
    for (;;) {
        if (termination_requested)
            return 1;
        int result = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        if (result != EINTR)
            return 0;
    }
}

// ---- sockets -------------------------------------------------------------

int platform_resolve_ipv4(const char *hostname, platform_ipv4 *address)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    if (getaddrinfo(hostname, nullptr, &hints, &found) != 0 || found == nullptr)
        return -1;
    const auto *in = reinterpret_cast<const struct sockaddr_in *>(found->ai_addr);
    // Copied out before freeaddrinfo releases the list that in points into.
    memcpy(address->octets, &in->sin_addr, 4);
    freeaddrinfo(found);
    return 0;
}

// The port is converted to network byte order, but the octets are already in it and are copied as
// they are. A null address becomes the wildcard address.
static struct sockaddr_in make_address(const platform_ipv4 *address, uint16_t port)
{
    struct sockaddr_in in;
    memset(&in, 0, sizeof in);
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    if (address)
        memcpy(&in.sin_addr, address->octets, 4);
    else
        in.sin_addr.s_addr = htonl(INADDR_ANY);
    return in;
}

platform_socket platform_tcp_socket(void)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return s < 0 ? PLATFORM_NO_SOCKET : s;
}

platform_socket platform_udp_socket(void)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return s < 0 ? PLATFORM_NO_SOCKET : s;
}

int platform_close_socket(platform_socket socket)
{
    return close(socket);
}

void platform_socket_error_text(char *buffer, size_t size)
{
    snprintf(buffer, size, "%s", strerror(errno));
}

int platform_connect(platform_socket socket, const platform_ipv4 *address, uint16_t port)
{
    struct sockaddr_in in = make_address(address, port);
    int result;
    do {
        result = connect(socket, reinterpret_cast<struct sockaddr *>(&in), sizeof in);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return -1;
    int one = 1;
    // The result is not checked: the connection works without the option, only with possible
    // delays.
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return 0;
}

int platform_bind(platform_socket socket, const platform_ipv4 *address, uint16_t port)
{
    struct sockaddr_in in = make_address(address, port);
    return bind(socket, reinterpret_cast<struct sockaddr *>(&in), sizeof in) == 0 ? 0 : -1;
}

int platform_listen(platform_socket socket, int backlog)
{
    return listen(socket, backlog) == 0 ? 0 : -1;
}

int platform_local_port(platform_socket socket, uint16_t *port, size_t *address_size,
                        size_t *expected_size)
{
    struct sockaddr_in in;
    // Goes in as the room available and comes back as the size of the real address record, which
    // the caller can compare with *expected_size.
    socklen_t size = sizeof in;
    int result = getsockname(socket, reinterpret_cast<struct sockaddr *>(&in), &size);
    *address_size = size;
    *expected_size = sizeof in;
    *port = ntohs(in.sin_port);
    return result == 0 ? 0 : -1;
}

platform_socket platform_accept(platform_socket socket, platform_ipv4 *peer)
{
    struct sockaddr_in in;
    socklen_t size = sizeof in;
    int s;
    do {
        // The close-on-exec flag is set in the same call, leaving no moment in which a program
        // started by another thread could inherit the socket.
        s = accept4(socket, reinterpret_cast<struct sockaddr *>(&in), &size, SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    if (s < 0)
        return PLATFORM_NO_SOCKET;
    if (peer)
        memcpy(peer->octets, &in.sin_addr, 4);
    return s;
}

int platform_peer_address(platform_socket socket, platform_ipv4 *peer)
{
    struct sockaddr_in in;
    socklen_t size = sizeof in;
    if (getpeername(socket, reinterpret_cast<struct sockaddr *>(&in), &size) != 0)
        return -1;
    memcpy(peer->octets, &in.sin_addr, 4);
    return 0;
}

int platform_set_nonblocking(platform_socket socket, int nonblocking)
{
    // The present flags are read first so that only O_NONBLOCK changes.
    int flags = fcntl(socket, F_GETFL, 0);
    if (flags < 0)
        return -1;
    flags = nonblocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(socket, F_SETFL, flags) == 0 ? 0 : -1;
}

long platform_send(platform_socket socket, const void *data, size_t length)
{
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error, even when SIGPIPE is set to end
        // the program. The call may take fewer bytes than given, so the caller has to check the
        // count.
        sent = send(socket, data, length, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

long platform_recv(platform_socket socket, void *buffer, size_t length)
{
    ssize_t got;
    do {
        got = recv(socket, buffer, length, 0);
    } while (got < 0 && errno == EINTR);
    return got;
}

int platform_wait_readable(const platform_socket *sockets, int count, int timeout_ms, int *readable)
{
    fd_set set;
    FD_ZERO(&set);
    int highest = -1;
    for (int i = 0; i < count; i++) {
        readable[i] = 0;
        // A closed connection is marked -1; it never goes into an fd_set.
        if (sockets[i] < 0 || sockets[i] >= FD_SETSIZE)
            return -1;
        FD_SET(sockets[i], &set);
        if (sockets[i] > highest)
            highest = sockets[i];
    }
    // A request that came before the wait ends it as one that comes during it does.
    if (termination_requested)
        return 0;
    struct timeval tv;
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    int result = select(highest + 1, &set, nullptr, nullptr, timeout_ms < 0 ? nullptr : &tv);
    if (result < 0 && errno == EINTR && termination_requested)
        return 0;
    if (result <= 0)
        return result;
    for (int i = 0; i < count; i++)
        readable[i] = FD_ISSET(sockets[i], &set) ? 1 : 0;
    return result;
}
