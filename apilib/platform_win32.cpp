// SPDX-License-Identifier: BSD-2-Clause
// Win32 backend of the platform layer (Winsock 2, file handles, named pipes,
// waitable timers).

#include "platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <string_view>

// ---- text output -------------------------------------------------------------

// The C runtime writes an unbuffered stream (standard error, and any stream on a
// console) one character at a time, and mingw-w64's printf family (the build uses it
// for %zu) does so for every stream: a usage text became hundreds of writes, and the
// lines of two programs on one console mixed mid-line. The build links every program
// with --wrap for __mingw_vfprintf (behind fprintf, printf, vfprintf), fputs and fwrite,
// which routes them here: each call's whole text is formatted first, and on such a
// stream handed to the descriptor in one write, before the call returns.
extern "C" int __real___mingw_vfprintf(FILE *stream, const char *format, va_list args);
extern "C" int __real_fputs(const char *text, FILE *stream);
extern "C" size_t __real_fwrite(const void *data, size_t size, size_t count, FILE *stream);

static bool written_directly(FILE *stream)
{
    return stream == stderr || _isatty(_fileno(stream));
}

// Standard error is in text mode, whose LF the runtime turns into CR LF, handing a long
// text to the system in several pieces as it does. Its text gets those line ends here
// instead (a CR already before an LF, as text from the unit may end its lines, is not
// doubled) and goes out as it then is. Standard output is binary and keeps every byte.
static std::string with_crlf_line_ends(std::string_view text)
{
    std::string converted;
    converted.reserve(text.size() + text.size() / 8);
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            converted += '\r';
        converted += text[i];
    }
    return converted;
}

// After what the stream still holds, the text in one write of the system. Returns false
// when it could not be written whole.
static bool write_directly(FILE *stream, const char *text, size_t length)
{
    std::string converted;
    if (stream == stderr) {
        converted = with_crlf_line_ends(std::string_view(text, length));
        text = converted.data();
        length = converted.size();
    }
    fflush(stream);
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    while (length > 0) {
        DWORD piece = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
        DWORD written = 0;
        if (!WriteFile(handle, text, piece, &written, nullptr) || written == 0)
            return false;
        text += written;
        length -= written;
    }
    return true;
}

extern "C" int __wrap___mingw_vfprintf(FILE *stream, const char *format, va_list args)
{
    if (!written_directly(stream))
        return __real___mingw_vfprintf(stream, format, args);
    char local[2048];
    va_list measure;
    va_copy(measure, args);
    int length = __mingw_vsnprintf(local, sizeof local, format, measure);
    va_end(measure);
    if (length < 0)
        return __real___mingw_vfprintf(stream, format, args);
    char *text = local;
    if (static_cast<size_t>(length) >= sizeof local) {
        text = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
        if (text == nullptr)
            return __real___mingw_vfprintf(stream, format, args);
        __mingw_vsnprintf(text, static_cast<size_t>(length) + 1, format, args);
    }
    bool written = write_directly(stream, text, static_cast<size_t>(length));
    if (text != local)
        free(text);
    return written ? length : -1;
}

extern "C" int __wrap_fputs(const char *text, FILE *stream)
{
    if (!written_directly(stream))
        return __real_fputs(text, stream);
    return write_directly(stream, text, strlen(text)) ? 0 : EOF;
}

extern "C" size_t __wrap_fwrite(const void *data, size_t size, size_t count, FILE *stream)
{
    if (!written_directly(stream) || size == 0)
        return __real_fwrite(data, size, count, stream);
    return write_directly(stream, static_cast<const char *>(data), size * count) ? count : 0;
}

int platform_write_text(FILE *stream, const char *text, size_t length)
{
    return write_directly(stream, text, length) ? 0 : -1;
}

// ---- process -------------------------------------------------------------

// Standard output carries what the program writes byte for byte, as on Linux (a CR LF
// in a resource's text stays CR LF); standard error keeps the console's CR LF. Set
// before main, since some programs print on standard output before the start-up.
[[maybe_unused]] static const bool stdout_is_binary = _setmode(_fileno(stdout), _O_BINARY) != -1;

static UINT console_code_page;

static void restore_console_code_page(void)
{
    SetConsoleOutputCP(console_code_page);
}

int platform_startup(void)
{
    // The C runtime buffers standard error fully when it is a pipe or a file, so that
    // a program's progress lines (crosslink's "press ^C ..." before it waits) would show
    // only at its end; unbuffered, as on Linux, each line shows when it is printed.
    setvbuf(stderr, nullptr, _IONBF, 0);
    // File names and texts are in the process's code page (UTF-8 under the programs'
    // manifest); the console shows them in it too while the program runs.
    console_code_page = GetConsoleOutputCP();
    if (console_code_page != 0 && console_code_page != GetACP() && SetConsoleOutputCP(GetACP()))
        atexit(restore_console_code_page);
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0 ? 0 : -1;
}

static platform_sleep_function replaced_sleep = nullptr;

void platform_sleep_ms(unsigned milliseconds)
{
    if (replaced_sleep) {
        replaced_sleep(milliseconds);
        return;
    }
    Sleep(milliseconds);
}

void platform_replace_sleep(platform_sleep_function sleep)
{
    replaced_sleep = sleep;
}

static volatile LONG termination_requested;
static volatile LONG termination_caught;

// How long a request waits for the program to finish its capture before the system's
// own handler ends it (a wait for a pipe's reader, a write the reader does not take):
// below the five seconds the system gives a closing console.
constexpr DWORD TERMINATION_GRACE_MS = 4000;

// Runs on a thread of its own; the main loop notices the request at its next wait
// (within a second) and ends the program itself. The system ends the process when the
// handler returns from a console's close, logoff or shutdown, so the handler waits;
// a second request, or a program that has not ended in time, goes to the system's
// handler, which ends it as Ctrl-C does.
static BOOL WINAPI note_termination(DWORD)
{
    if (InterlockedExchange(&termination_requested, 1) != 0)
        return FALSE;
    Sleep(TERMINATION_GRACE_MS);
    return FALSE;
}

int platform_catch_termination(void)
{
    if (!SetConsoleCtrlHandler(note_termination, TRUE))
        return -1;
    InterlockedExchange(&termination_caught, 1);
    return 0;
}

int platform_termination_requested(void)
{
    return InterlockedCompareExchange(&termination_requested, 0, 0) ? 1 : 0;
}

void platform_end_as_requested(void)
{
    fflush(nullptr);
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

void platform_release_termination(void)
{
    if (InterlockedExchange(&termination_caught, 0) != 0)
        SetConsoleCtrlHandler(note_termination, FALSE);
    if (platform_termination_requested())
        platform_end_as_requested();
}

static volatile LONG ending_when_reader_leaves;

void platform_end_when_reader_leaves(void)
{
    InterlockedExchange(&ending_when_reader_leaves, 1);
}

// A write that failed because the pipe's reader has closed its end.
static bool reader_has_left(DWORD error)
{
    return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE;
}

// ---- file names ------------------------------------------------------------

// A file name as the program received it, in the process's code page (UTF-8 under the
// programs' manifest, so that every name a user can type arrives whole), in the wide
// form the file functions take. A name too long for the classic 260-character limit
// becomes an absolute one with the \\?\ prefix, which lifts it; shorter names are
// left as they are, so that device names such as NUL keep their meaning.
static std::wstring wide_file_name(const char *path)
{
    int size = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
    if (size <= 0)
        return std::wstring();
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, path, -1, wide.data(), size);
    wide.resize(static_cast<size_t>(size) - 1);
    // A little below MAX_PATH already: some file functions keep 12 characters of it
    // for a file name of their own.
    bool prefixed = wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0;
    if (wide.size() < MAX_PATH - 12 || prefixed)
        return wide;
    DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return wide;
    std::wstring full(needed, L'\0');
    DWORD got = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (got == 0 || got >= needed)
        return wide;
    full.resize(got);
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

static bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// Windows reads the prefix as the path of its pipe folder: either slash in each place,
// the folder's name in any case.
int platform_is_terminal(FILE *stream)
{
    // NUL is a character device too: only a console answers GetConsoleMode.
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode;
    return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_CHAR &&
           GetConsoleMode(handle, &mode) != 0;
}

size_t platform_pipe_prefix(const char *name)
{
    if (!is_separator(name[0]) || !is_separator(name[1]) || name[2] != '.' ||
        !is_separator(name[3]) || _strnicmp(name + 4, "pipe", 4) != 0 || !is_separator(name[8]))
        return 0;
    return 9;
}

// The name the pipe functions are given: the prefix in its usual spelling, then NAME.
static std::wstring wide_pipe_name(const char *name)
{
    std::string usual = std::string("\\\\.\\pipe\\") + (name + platform_pipe_prefix(name));
    return wide_file_name(usual.c_str());
}

// A device's name: CON, PRN, AUX, NUL, or COM or LPT and a digit from 1 to 9 or the
// superscript one, two or three (in UTF-8: C2 B9, C2 B2, C2 B3), in any case.
static bool is_device_name(const char *text, size_t length)
{
    static const char *const plain[] = {"CON", "PRN", "AUX", "NUL"};
    if (length == 3) {
        for (const char *device : plain)
            if (_strnicmp(text, device, 3) == 0)
                return true;
        return false;
    }
    if (length < 4 || (_strnicmp(text, "COM", 3) != 0 && _strnicmp(text, "LPT", 3) != 0))
        return false;
    const unsigned char *digit = reinterpret_cast<const unsigned char *>(text + 3);
    if (length == 4)
        return digit[0] >= '1' && digit[0] <= '9';
    return length == 5 && digit[0] == 0xC2 &&
           (digit[1] == 0xB9 || digit[1] == 0xB2 || digit[1] == 0xB3);
}

// Windows takes the last component of a path for a device when, without the dots,
// spaces and colons at its end, the part before its first dot (and the spaces before
// that dot) is a device's name; a colon parts a drive letter or a stream's name from
// it, and each part between colons is read so.
int platform_reserved_name(const char *path)
{
    const char *last = path;
    for (const char *p = path; *p != '\0'; p++)
        if (is_separator(*p))
            last = p + 1;
    size_t length = strlen(last);
    while (length > 0 && strchr(". :", last[length - 1]) != nullptr)
        length--;
    for (size_t begin = 0; begin < length;) {
        size_t end = begin;
        while (end < length && last[end] != ':')
            end++;
        size_t stem = begin;
        while (stem < end && last[stem] != '.')
            stem++;
        while (stem > begin && last[stem - 1] == ' ')
            stem--;
        if (is_device_name(last + begin, stem - begin))
            return 1;
        begin = end + 1;
    }
    return 0;
}

// ---- output handles ------------------------------------------------------

static HANDLE as_handle(platform_handle handle)
{
    return reinterpret_cast<HANDLE>(handle);
}

platform_handle platform_stdout(void)
{
    return reinterpret_cast<platform_handle>(GetStdHandle(STD_OUTPUT_HANDLE));
}

platform_handle platform_stderr(void)
{
    return reinterpret_cast<platform_handle>(GetStdHandle(STD_ERROR_HANDLE));
}

platform_handle platform_create_file(const char *path)
{
    // Readers may open the file for reading while it is written (a reader following a
    // growing capture), never for writing or deleting.
    HANDLE h = CreateFileW(wide_file_name(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? PLATFORM_NO_HANDLE : reinterpret_cast<platform_handle>(h);
}

long platform_write(platform_handle handle, const void *data, size_t length)
{
    DWORD written = 0;
    if (!WriteFile(as_handle(handle), data, static_cast<DWORD>(length), &written, nullptr)) {
        if (InterlockedCompareExchange(&ending_when_reader_leaves, 0, 0) != 0 &&
            reader_has_left(GetLastError()))
            _exit(0);
        return -1;
    }
    return static_cast<long>(written);
}

int platform_write_pieces(platform_handle handle, const platform_piece *pieces, int count)
{
    for (int i = 0; i < count; i++) {
        const char *p = static_cast<const char *>(pieces[i].data);
        size_t left = pieces[i].length;
        while (left > 0) {
            long written = platform_write(handle, p, left);
            if (written <= 0)
                return -1;
            p += written;
            left -= static_cast<size_t>(written);
        }
    }
    return 0;
}

void platform_flush(platform_handle handle)
{
    FlushFileBuffers(as_handle(handle));
}

void platform_close(platform_handle handle)
{
    CloseHandle(as_handle(handle));
}

int platform_truncate_file(platform_handle handle, int64_t length)
{
    if (GetFileType(as_handle(handle)) != FILE_TYPE_DISK)
        return -1;
    LARGE_INTEGER at;
    at.QuadPart = length;
    if (!SetFilePointerEx(as_handle(handle), at, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(as_handle(handle)))
        return -1;
    return 0;
}

int platform_write_at(platform_handle handle, int64_t offset, const void *data, size_t length)
{
    HANDLE h = as_handle(handle);
    if (GetFileType(h) != FILE_TYPE_DISK)
        return -1;
    const char *p = static_cast<const char *>(data);
    int result = 0;
    while (length > 0 && result == 0) {
        OVERLAPPED at = {};
        at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
        DWORD written = 0;
        if (!WriteFile(h, p, static_cast<DWORD>(length), &written, &at) || written == 0) {
            result = -1;
        } else {
            p += written;
            offset += written;
            length -= written;
        }
    }
    // The write moved the file pointer: later writes go on at the end again.
    LARGE_INTEGER none;
    none.QuadPart = 0;
    if (!SetFilePointerEx(h, none, nullptr, FILE_END))
        result = -1;
    return result;
}

int platform_pipe_create(platform_pipe *pipe, const char *name)
{
    pipe->name = name;
    HANDLE h = CreateNamedPipeW(wide_pipe_name(name).c_str(), PIPE_ACCESS_OUTBOUND,
                                PIPE_TYPE_MESSAGE, 1, 70000, 10000, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        pipe->handle = PLATFORM_NO_HANDLE;
        return -1;
    }
    pipe->handle = reinterpret_cast<platform_handle>(h);
    return 0;
}

int platform_pipe_renew(platform_pipe *pipe)
{
    // The pipe has one instance: the current one goes first. Its reader has read
    // everything (FlushFileBuffers after each write waits for that).
    CloseHandle(as_handle(pipe->handle));
    return platform_pipe_create(pipe, pipe->name);
}

int platform_pipe_connect(platform_pipe *pipe)
{
    // A reader that connected between creation and this wait is reported as
    // ERROR_PIPE_CONNECTED: it is connected all the same.
    if (ConnectNamedPipe(as_handle(pipe->handle), nullptr))
        return 0;
    return GetLastError() == ERROR_PIPE_CONNECTED ? 0 : -1;
}

// ---- input files ------------------------------------------------------------

platform_handle platform_open_file(const char *path)
{
    HANDLE h =
        CreateFileW(wide_file_name(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? PLATFORM_NO_HANDLE : reinterpret_cast<platform_handle>(h);
}

// Wireshark's control pipes on Windows are named pipes: opened in no-wait mode, read
// only as far as PeekNamedPipe says they hold.
platform_handle platform_open_pipe_nonblocking(const char *path, int for_writing)
{
    HANDLE h = CreateFileW(wide_file_name(path).c_str(), for_writing ? GENERIC_WRITE : GENERIC_READ,
                           0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return PLATFORM_NO_HANDLE;
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
    return reinterpret_cast<platform_handle>(h);
}

long platform_read_available(platform_handle handle, void *buffer, size_t length)
{
    DWORD available = 0;
    if (!PeekNamedPipe(as_handle(handle), nullptr, 0, nullptr, &available, nullptr))
        return -1;
    if (available == 0)
        return 0;
    DWORD got = 0;
    DWORD want = available < length ? available : static_cast<DWORD>(length);
    if (!ReadFile(as_handle(handle), buffer, want, &got, nullptr))
        return -1;
    return static_cast<long>(got);
}

long platform_write_available(platform_handle handle, const void *data, size_t length)
{
    DWORD put = 0;
    if (!WriteFile(as_handle(handle), data, static_cast<DWORD>(length), &put, nullptr))
        return -1;
    return static_cast<long>(put);
}

int platform_file_size(platform_handle handle, int64_t *size)
{
    LARGE_INTEGER got;
    if (GetFileType(as_handle(handle)) != FILE_TYPE_DISK || !GetFileSizeEx(as_handle(handle), &got))
        return -1;
    *size = got.QuadPart;
    return 0;
}

int platform_regular_file(const char *path)
{
    platform_handle file = platform_open_file(path);
    if (file == PLATFORM_NO_HANDLE)
        return -1;
    int regular = GetFileType(as_handle(file)) == FILE_TYPE_DISK ? 1 : 0;
    platform_close(file);
    return regular;
}

long platform_read(platform_handle handle, void *buffer, size_t length)
{
    DWORD got = 0;
    if (ReadFile(as_handle(handle), buffer, static_cast<DWORD>(length), &got, nullptr))
        return static_cast<long>(got);
    // The writer of a pipe closing its end is the end of the file.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

// ---- time ------------------------------------------------------------------

int platform_local_time(int64_t when, struct tm *local)
{
    // A FILETIME counts 100-nanosecond steps from 1601, 11644473600 seconds before 1970.
    const int64_t from_1601 = 11644473600;
    const int64_t steps_per_second = 10000000;
    if (when < -from_1601 || when > INT64_MAX / steps_per_second - from_1601)
        return -1;
    ULARGE_INTEGER steps;
    steps.QuadPart = static_cast<ULONGLONG>((when + from_1601) * steps_per_second);
    FILETIME file_time;
    file_time.dwLowDateTime = steps.LowPart;
    file_time.dwHighDateTime = steps.HighPart;
    SYSTEMTIME utc, t;
    if (!FileTimeToSystemTime(&file_time, &utc) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &utc, &t))
        return -1;
    static const int days_before_month[12] = {0,   31,  59,  90,  120, 151,
                                              181, 212, 243, 273, 304, 334};
    bool leap = (t.wYear % 4 == 0 && t.wYear % 100 != 0) || t.wYear % 400 == 0;
    memset(local, 0, sizeof *local);
    local->tm_year = t.wYear - 1900;
    local->tm_mon = t.wMonth - 1;
    local->tm_mday = t.wDay;
    local->tm_hour = t.wHour;
    local->tm_min = t.wMinute;
    local->tm_sec = t.wSecond;
    local->tm_wday = t.wDayOfWeek;
    local->tm_yday = days_before_month[t.wMonth - 1] + t.wDay - 1 + (leap && t.wMonth > 2 ? 1 : 0);
    local->tm_isdst = -1;
    return 0;
}

// ---- one-shot timer --------------------------------------------------------

int64_t platform_monotonic_ms(void)
{
    return static_cast<int64_t>(GetTickCount64());
}

int platform_timer_create(platform_timer *timer)
{
    timer->deadline_ns = 0;
    HANDLE h = CreateWaitableTimerA(nullptr, TRUE, nullptr);
    timer->handle = reinterpret_cast<intptr_t>(h);
    return h == nullptr ? -1 : 0;
}

int platform_timer_arm(platform_timer *timer, int seconds)
{
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(seconds) * 10000000;
    return SetWaitableTimer(reinterpret_cast<HANDLE>(timer->handle), &due, 0, nullptr, nullptr,
                            FALSE)
               ? 0
               : -1;
}

int platform_timer_fired(platform_timer *timer)
{
    return WaitForSingleObject(reinterpret_cast<HANDLE>(timer->handle), 0) == WAIT_OBJECT_0;
}

// ---- precise waits ---------------------------------------------------------

int64_t platform_monotonic_ns(void)
{
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0)
        QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    int64_t seconds = now.QuadPart / frequency.QuadPart;
    int64_t rest = now.QuadPart % frequency.QuadPart;
    return seconds * 1000000000 + rest * 1000000000 / frequency.QuadPart;
}

// A request is noticed within this time while a long wait goes on (the console's
// handler runs on a thread of its own and cannot end the wait itself).
constexpr int64_t WAIT_SLICE_NS = 100000000;

// The flag of CreateWaitableTimerExW for a timer that keeps to its due time more
// closely than the system's tick (mingw's headers do not name it yet).
constexpr DWORD HIGH_RESOLUTION_TIMER = 0x00000002;

// A high-resolution waitable timer where the system has one (Windows 10 1803 on),
// else an ordinary one; made once, kept for the process.
static HANDLE precise_timer(void)
{
    static HANDLE timer = nullptr;
    if (timer == nullptr) {
        timer = CreateWaitableTimerExW(nullptr, nullptr, HIGH_RESOLUTION_TIMER, TIMER_ALL_ACCESS);
        if (timer == nullptr)
            timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
    }
    return timer;
}

int platform_sleep_until(int64_t deadline_ns)
{
    HANDLE timer = precise_timer();
    for (;;) {
        if (platform_termination_requested())
            return 1;
        int64_t left = deadline_ns - platform_monotonic_ns();
        if (left <= 0)
            return 0;
        int64_t step = left < WAIT_SLICE_NS ? left : WAIT_SLICE_NS;
        LARGE_INTEGER due;
        due.QuadPart = -(step + 99) / 100;  // relative, in 100 ns
        if (timer == nullptr || !SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE))
            Sleep(static_cast<DWORD>((step + 999999) / 1000000));
        else
            WaitForSingleObject(timer, INFINITE);
    }
}

// ---- sockets -------------------------------------------------------------

static SOCKET as_socket(platform_socket socket)
{
    return static_cast<SOCKET>(static_cast<unsigned>(socket));
}

static platform_socket from_socket(SOCKET s)
{
    return s == INVALID_SOCKET ? PLATFORM_NO_SOCKET : static_cast<platform_socket>(s);
}

int platform_resolve_ipv4(const char *hostname, platform_ipv4 *address)
{
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *found = nullptr;
    if (getaddrinfo(hostname, nullptr, &hints, &found) != 0 || found == nullptr)
        return -1;
    const auto *in = reinterpret_cast<const struct sockaddr_in *>(found->ai_addr);
    memcpy(address->octets, &in->sin_addr, 4);
    freeaddrinfo(found);
    return 0;
}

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
    return from_socket(socket(AF_INET, SOCK_STREAM, 0));
}

platform_socket platform_udp_socket(void)
{
    return from_socket(socket(AF_INET, SOCK_DGRAM, 0));
}

int platform_close_socket(platform_socket socket)
{
    return closesocket(as_socket(socket));
}

void platform_socket_error_text(char *buffer, size_t size)
{
    DWORD error = static_cast<DWORD>(WSAGetLastError());
    DWORD got = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               error, 0, buffer, static_cast<DWORD>(size), nullptr);
    // The system's text ends with a line end, which the message's line has already.
    while (got > 0 &&
           (buffer[got - 1] == '\n' || buffer[got - 1] == '\r' || buffer[got - 1] == '.'))
        buffer[--got] = '\0';
    if (got == 0)
        snprintf(buffer, size, "error %lu", static_cast<unsigned long>(error));
}

int platform_connect(platform_socket socket, const platform_ipv4 *address, uint16_t port)
{
    struct sockaddr_in in = make_address(address, port);
    if (connect(as_socket(socket), reinterpret_cast<struct sockaddr *>(&in), sizeof in) != 0)
        return -1;
    BOOL one = TRUE;
    setsockopt(as_socket(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&one),
               sizeof one);
    return 0;
}

int platform_bind(platform_socket socket, const platform_ipv4 *address, uint16_t port)
{
    struct sockaddr_in in = make_address(address, port);
    return bind(as_socket(socket), reinterpret_cast<struct sockaddr *>(&in), sizeof in) == 0 ? 0
                                                                                             : -1;
}

int platform_listen(platform_socket socket, int backlog)
{
    return listen(as_socket(socket), backlog) == 0 ? 0 : -1;
}

int platform_local_port(platform_socket socket, uint16_t *port, size_t *address_size,
                        size_t *expected_size)
{
    struct sockaddr_in in;
    int size = sizeof in;
    int result = getsockname(as_socket(socket), reinterpret_cast<struct sockaddr *>(&in), &size);
    *address_size = static_cast<size_t>(size);
    *expected_size = sizeof in;
    *port = ntohs(in.sin_port);
    return result == 0 ? 0 : -1;
}

platform_socket platform_accept(platform_socket socket, platform_ipv4 *peer)
{
    struct sockaddr_in in;
    int size = sizeof in;
    SOCKET s = accept(as_socket(socket), reinterpret_cast<struct sockaddr *>(&in), &size);
    if (s == INVALID_SOCKET)
        return PLATFORM_NO_SOCKET;
    if (peer)
        memcpy(peer->octets, &in.sin_addr, 4);
    return from_socket(s);
}

int platform_peer_address(platform_socket socket, platform_ipv4 *peer)
{
    struct sockaddr_in in;
    int size = sizeof in;
    if (getpeername(as_socket(socket), reinterpret_cast<struct sockaddr *>(&in), &size) != 0)
        return -1;
    memcpy(peer->octets, &in.sin_addr, 4);
    return 0;
}

int platform_set_nonblocking(platform_socket socket, int nonblocking)
{
    u_long mode = nonblocking ? 1 : 0;
    return ioctlsocket(as_socket(socket), FIONBIO, &mode) == 0 ? 0 : -1;
}

long platform_send(platform_socket socket, const void *data, size_t length)
{
    return send(as_socket(socket), static_cast<const char *>(data), static_cast<int>(length), 0);
}

long platform_recv(platform_socket socket, void *buffer, size_t length)
{
    return recv(as_socket(socket), static_cast<char *>(buffer), static_cast<int>(length), 0);
}

int platform_wait_readable(const platform_socket *sockets, int count, int timeout_ms, int *readable)
{
    fd_set set;
    FD_ZERO(&set);
    for (int i = 0; i < count; i++) {
        readable[i] = 0;
        FD_SET(as_socket(sockets[i]), &set);
    }
    // A request ends the wait at the next second at the latest: the handler cannot
    // interrupt select, so the capture loop's waits are a second long.
    if (platform_termination_requested())
        return 0;
    struct timeval tv;
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    int result = select(0, &set, nullptr, nullptr, timeout_ms < 0 ? nullptr : &tv);
    if (result <= 0)
        return result == SOCKET_ERROR ? -1 : result;
    for (int i = 0; i < count; i++)
        readable[i] = FD_ISSET(as_socket(sockets[i]), &set) ? 1 : 0;
    return result;
}
