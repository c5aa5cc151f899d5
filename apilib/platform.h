// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The platform layer: the only code that knows which operating system it runs on.
// One POSIX backend (platform_posix.cpp) and one Win32 backend (platform_win32.cpp)
// implement this interface; everything above it is written once.

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct tm;

// ---- process -------------------------------------------------------------

// Starts the socket layer (WSAStartup on Windows; on POSIX it makes writes to a
// closed socket, pipe or stdout fail with an error instead of killing the process).
// Returns 0 on success.
int platform_startup(void);

// Suspends the calling thread for the given number of milliseconds.
void platform_sleep_ms(unsigned milliseconds);

// Puts another pause in place of the system's for every later platform_sleep_ms (unit
// tests record the pauses of long waits and return at once); null restores the
// system's own.
typedef void (*platform_sleep_function)(unsigned milliseconds);
void platform_replace_sleep(platform_sleep_function sleep);

// From now on a request to terminate the program (SIGTERM or SIGINT on POSIX, a
// console control event on Windows) is noted instead of ending it at once, so that
// the program can finish what it is writing. A second request, or one that finds the
// program blocked for a few seconds (Windows), ends it at once. On POSIX a signal
// that was ignored when the program started stays ignored. Returns 0 on success.
int platform_catch_termination(void);

// 1 once such a request has arrived.
int platform_termination_requested(void);

// Ends the program, after a caught request has let it finish, as the request would
// have ended it at once: on POSIX by the signal itself (the shell reports 128 plus its
// number), on Windows with the status of a console program ended by Ctrl-C
// (STATUS_CONTROL_C_EXIT).
[[noreturn]] void platform_end_as_requested(void);

// Gives a request back the effect it has without platform_catch_termination: it ends
// the program at once (die's pause, when nothing is held any more). A request that has
// already arrived ends the program now. Nothing happens when no request is caught.
void platform_release_termination(void);

// From now on a write to a pipe whose reader has gone ends the program quietly, with
// exit status 0, as the reader leaving ends a capture that another program reads.
void platform_end_when_reader_leaves(void);

// ---- text streams ----------------------------------------------------------

// Hands a text to a C stream (standard output or error) in one write of the system,
// after whatever the stream still buffers, so that a line printed at once never mixes
// with another program's lines on the same terminal or pipe. On Windows standard
// error is a text stream that turns LF into CR LF: a CR already before the LF is not
// doubled. Returns 0 when the whole text was written, -1 otherwise.
int platform_write_text(FILE *stream, const char *text, size_t length);

// 1 when the stream is a terminal (on Windows a console), 0 for a pipe, a file or a
// device such as NUL.
int platform_is_terminal(FILE *stream);

// ---- output handles ------------------------------------------------------

// A file, standard output or a pipe opened for writing: a descriptor on POSIX,
// a HANDLE on Windows.
typedef intptr_t platform_handle;
constexpr platform_handle PLATFORM_NO_HANDLE = -1;

platform_handle platform_stdout(void);
platform_handle platform_stderr(void);

// Creates (or truncates) a file for writing; PLATFORM_NO_HANDLE on failure. Other
// programs may open it for reading while it is written, never for writing or deleting.
platform_handle platform_create_file(const char *path);

// Writes as one blocking write call does, also to a handle left non-blocking (it
// waits while the handle is full). Returns the number of bytes written, -1 on failure.
long platform_write(platform_handle handle, const void *data, size_t length);

// One piece of a gathered write.
struct platform_piece {
    const void *data;
    size_t length;
};

// Writes all pieces in as few operating-system calls as possible (one, unless the
// system writes short), waiting while a non-blocking handle is full. Returns 0 when
// every byte was written, -1 otherwise.
int platform_write_pieces(platform_handle handle, const platform_piece *pieces, int count);

// Hands buffered bytes to the device where the system keeps any (Windows); a no-op
// on POSIX, where every write already reached the kernel.
void platform_flush(platform_handle handle);

void platform_close(platform_handle handle);

// Cuts an open regular file back to its first `length` bytes (after a failed write, to
// the end of its last whole record). Returns 0 on success, -1 when the handle is no
// regular file (a pipe, a terminal) or the cut fails.
int platform_truncate_file(platform_handle handle, int64_t length);

// Writes bytes over an open regular file's own, from byte `offset` on (a header whose
// sizes are known only at the end); later writes go on at the end of the file. Returns 0
// when every byte was written, -1 when the handle is no regular file or the write fails.
int platform_write_at(platform_handle handle, int64_t offset, const void *data, size_t length);

// A named pipe written by this program, named "\\.\pipe\NAME". On POSIX it is a
// FIFO at the path NAME.
struct platform_pipe {
    platform_handle handle;  // valid after platform_pipe_connect
    const char *name;        // the full name as given
};

// Creates the pipe for the first file of a run (on POSIX a FIFO already at the path
// is used: a reader may be waiting on it). Returns 0 on success.
int platform_pipe_create(platform_pipe *pipe, const char *name);

// For each later file: puts a new instance of the pipe in place and closes the
// current one, in the order that lets the current reader see the end of its file and
// every later open find the new instance. Returns 0 on success.
int platform_pipe_renew(platform_pipe *pipe);

// Blocks until a reader has connected; afterwards pipe->handle is writable.
// Returns 0 on success, -1 on failure or when a caught termination request ends the
// wait.
int platform_pipe_connect(platform_pipe *pipe);

// File names are passed as the program received them (UTF-8 on Linux and, under the
// programs' manifest, on Windows too), of any length the file system allows.

// The length of the prefix that makes a name a named pipe's ("\\.\pipe\" before NAME),
// 0 when the name has none. On POSIX only that spelling is one; on Windows the prefix is
// read as the system reads it: either slash in each of its four places, "pipe" in any
// case.
size_t platform_pipe_prefix(const char *name);

// 1 when a file name would open one of Windows's devices instead of a file: its last
// component is NUL, CON, AUX, PRN, COM1 to COM9 or LPT1 to LPT9 (also with the
// superscript digits 1, 2 and 3), in any case, with any extension, and with the dots,
// spaces and colons that Windows drops at its end. Always 0 on POSIX, where these are
// ordinary names.
int platform_reserved_name(const char *path);

// ---- input files ------------------------------------------------------------

// Opens a file (or a FIFO) for reading as raw bytes; PLATFORM_NO_HANDLE on failure.
platform_handle platform_open_file(const char *path);

// The size of an open regular file, 64 bits on every platform. Returns 0 on success,
// -1 when the handle is not a regular file (a directory, a pipe) or has no size.
int platform_file_size(platform_handle handle, int64_t *size);

// What a name for reading is, without opening it (on POSIX opening a FIFO waits for its
// writer): 1 a regular file, 0 something else (a FIFO, a pipe, a directory, a device),
// -1 nothing that can be looked at.
int platform_regular_file(const char *path);

// One operating-system read call. Returns the number of bytes read, 0 at the end of
// the file, -1 on failure.
long platform_read(platform_handle handle, void *buffer, size_t length);

// ---- control pipes ---------------------------------------------------------
// A pipe beside the data that neither side may ever wait on (Wireshark's toolbar
// controls): opened, read and written without blocking.

// Opens a named pipe (a FIFO) without waiting: for reading at once (one no writer has
// opened yet reads as empty), for writing only once a reader has it open
// (PLATFORM_NO_HANDLE until then, or on failure).
platform_handle platform_open_pipe_nonblocking(const char *path, int for_writing);

// What the pipe holds, without waiting: the bytes read, 0 when nothing is there, -1
// when no writer has it open (yet or any more) or on failure.
long platform_read_available(platform_handle handle, void *buffer, size_t length);

// What fits into the pipe, without waiting: the bytes written (0 when it is full), -1
// when the reader has gone or the write failed. Never ends the program (no SIGPIPE).
long platform_write_available(platform_handle handle, const void *data, size_t length);

// ---- time ------------------------------------------------------------------

// The calendar date and time of `when` (seconds since 1970, UTC) in the system's local
// time zone, every field as localtime fills it (tm_isdst is -1 on Windows). On Windows it
// comes from the system's zone, not from the C runtime, which reads TZ in a format of its
// own and takes a region name such as Europe/Berlin for UTC. Returns 0 on success.
int platform_local_time(int64_t when, struct tm *local);

// Milliseconds of a clock that never goes back, from an arbitrary start.
int64_t platform_monotonic_ms(void);

// ---- one-shot timer --------------------------------------------------------

// Fires once, a given number of seconds after it was armed.
struct platform_timer {
    int64_t deadline_ns;  // POSIX: monotonic clock deadline
    intptr_t handle;      // Windows: manual-reset waitable timer
};

int platform_timer_create(platform_timer *timer);            // 0 on success
int platform_timer_arm(platform_timer *timer, int seconds);  // 0 on success
int platform_timer_fired(platform_timer *timer);             // 1 once it has fired

// ---- precise waits ---------------------------------------------------------

// The monotonic clock, in nanoseconds from a start of the system's choosing. It never
// goes back and does not follow changes of the calendar clock.
int64_t platform_monotonic_ns(void);

// Sleeps until the monotonic clock reads `deadline_ns` (at once when it has passed), as
// precisely as the system wakes a thread: an absolute deadline, so that a series of
// waits accumulates no error. Returns 0 at the deadline, 1 when a caught termination
// request ended the wait early (or had arrived before it).
int platform_sleep_until(int64_t deadline_ns);

// ---- sockets -------------------------------------------------------------

// A socket handle; -1 means none (the value a closed connection is marked with).
typedef int platform_socket;
constexpr platform_socket PLATFORM_NO_SOCKET = -1;

// An IPv4 address in network byte order, as four octets.
struct platform_ipv4 {
    uint8_t octets[4];
};

// Looks a host name or dotted address up. Returns 0 and the first IPv4 address,
// -1 when there is no entry or no address.
int platform_resolve_ipv4(const char *hostname, platform_ipv4 *address);

platform_socket platform_tcp_socket(void);  // PLATFORM_NO_SOCKET on failure
platform_socket platform_udp_socket(void);  // PLATFORM_NO_SOCKET on failure
int platform_close_socket(platform_socket socket);

// The system's text for the error of the last failed socket call (platform_connect,
// platform_tcp_socket), e.g. "Connection refused".
void platform_socket_error_text(char *buffer, size_t size);

// Blocking connect to address:port. Returns 0 on success. The connection sends what it
// is given at once (no Nagle delay): a command goes out in three sends, and the second
// and third would otherwise wait for the peer's delayed acknowledgement of the first.
int platform_connect(platform_socket socket, const platform_ipv4 *address, uint16_t port);

// Binds to the given address (NULL: the wildcard address) and port (0: the
// system chooses). Returns 0 on success.
int platform_bind(platform_socket socket, const platform_ipv4 *address, uint16_t port);

int platform_listen(platform_socket socket, int backlog);  // 0 on success

// Reads back the bound address. Returns 0 on success; *address_size is the size of
// the system's socket address record, *expected_size that of an IPv4 one.
int platform_local_port(platform_socket socket, uint16_t *port, size_t *address_size,
                        size_t *expected_size);

// Accepts one connection; the peer's address goes to *peer when peer is given.
platform_socket platform_accept(platform_socket socket, platform_ipv4 *peer);

// The address of the connected peer. Returns 0 on success.
int platform_peer_address(platform_socket socket, platform_ipv4 *peer);

// Switches blocking mode. Returns 0 on success.
int platform_set_nonblocking(platform_socket socket, int nonblocking);

// One send / receive call. Return the byte count, or -1 on failure (0 from
// receive: the peer closed the connection).
long platform_send(platform_socket socket, const void *data, size_t length);
long platform_recv(platform_socket socket, void *buffer, size_t length);

// Waits until one of the sockets is readable or the time-out (milliseconds; -1 waits
// for ever) passes. readable[i] is set to 1 for each readable socket. Returns the
// number of readable sockets, 0 on time-out (also when a caught termination request
// ends the wait early) and -1 when the wait fails (also when a socket is
// PLATFORM_NO_SOCKET).
int platform_wait_readable(const platform_socket *sockets, int count, int timeout_ms,
                           int *readable);
