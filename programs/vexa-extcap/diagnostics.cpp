// SPDX-License-Identifier: BSD-2-Clause
// What the program tells Wireshark and the user: every way it can end before or
// during the capture (die, a failed check, a signal) shows its message on the error
// stream, which Wireshark shows as the capture's error; the unit's commands and answers
// and the program's steps go to the log at the level the Debug options chose, as the
// extcap programs that come with Wireshark log theirs.

#define VEXA_SOURCE_FILE "vexa-extcap"
#include "extcap.h"

#include "platform.h"

#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

long local_clock(char *clock, size_t size)
{
    using namespace std::chrono;
    auto now = system_clock::now();
    time_t seconds = system_clock::to_time_t(now);
    clock[0] = '\0';
    struct tm local;
    if (platform_local_time(seconds, &local) == 0)
        strftime(clock, size, "%H:%M:%S", &local);
    return static_cast<long>(duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000);
}

namespace {

struct Level_name {
    const char *word;   // as --log-level takes it
    const char *label;  // as a log line shows it
};

// In the order of Log_level, the levels Wireshark's own log knows.
const Level_name level_names[] = {
    {"error", "ERROR"}, {"critical", "CRITICAL"}, {"warning", "WARNING"}, {"message", "MESSAGE"},
    {"info", "INFO"},   {"debug", "DEBUG"},       {"noisy", "NOISY"},
};

Log_level log_level = LOG_MESSAGE;
FILE *log_file;  // null: the log goes to the error stream

// Wireshark shows whatever reaches the error stream as the capture's error. Without a
// log file, lines below a warning are held instead (the latest of them, up to the
// size below) and shown only before a message that ends the program.
constexpr size_t HELD_LOG_SIZE = 64 * 1024;
char held_log[HELD_LOG_SIZE];
size_t held_length;

// The unit being connected to: a failed connection shows its address and the reason.
const char *connecting_to;

// The unit's last answer during the set-up: shown with the message when the set-up ends.
char last_answer[MAX_COMMAND + 1];
volatile sig_atomic_t setting_up = 1;
volatile sig_atomic_t reported = 0;  // a message of the end is out: a signal adds none

// sigtap's messages point to its -v for more ("(-v gives more information)", "(-v switch
// gives more information)"); here the log gives it.
const char SIGTAP_MORE_START[] = "(-v ";
const char SIGTAP_MORE_END[] = "gives more information)";
// sigtap's message when the unit cannot be reached, kept as it is.
const char UNREACHABLE_UNIT[] = "Unable to connect to the VEXA. Giving up.";
const char EXTCAP_MORE[] = "(--log-level debug, the Debug options' log level, gives more "
                           "information)";

// One log line as Wireshark's own log shows it; returns its length (cut to fit).
size_t format_line(char *line, size_t size, const char *label, const char *text)
{
    char clock[16];
    long micros = local_clock(clock, sizeof clock);
    int n = snprintf(line, size, " ** (vexa-extcap) %s.%06ld [vexa-extcap %s] -- %s\n", clock,
                     micros, label, text);
    if (n < 0)
        return 0;
    if (static_cast<size_t>(n) >= size) {
        line[size - 2] = '\n';
        return size - 1;
    }
    return static_cast<size_t>(n);
}

void write_line(FILE *stream, const char *label, const char *text)
{
    char line[MAX_COMMAND + 200];
    size_t length = format_line(line, sizeof line, label, text);
    vexa_print(stream, "%.*s", static_cast<int>(length), line);
}

// Keeps a line below a warning for the message that may end the program; the oldest
// lines make room for new ones.
void hold_line(const char *label, const char *text)
{
    char line[MAX_COMMAND + 200];
    size_t length = format_line(line, sizeof line, label, text);
    if (held_length + length > HELD_LOG_SIZE) {
        size_t drop = held_length + length - HELD_LOG_SIZE;
        const char *end =
            static_cast<const char *>(memchr(held_log + drop, '\n', held_length - drop));
        drop = end != nullptr ? static_cast<size_t>(end + 1 - held_log) : held_length;
        memmove(held_log, held_log + drop, held_length - drop);
        held_length -= drop;
    }
    memcpy(held_log + held_length, line, length);
    held_length += length;
}

void write_log(Log_level level, const char *text)
{
    if (level <= LOG_INFO)
        toolbar_log(text);
    if (level > log_level)
        return;
    if (log_file != nullptr)
        write_line(log_file, level_names[level].label, text);
    else if (level > LOG_WARNING)
        hold_line(level_names[level].label, text);
    else
        write_line(stderr, level_names[level].label, text);
}

// The log lines held back, before the message that ends the program.
void show_held_log(void)
{
    if (held_length == 0)
        return;
    fwrite(held_log, 1, held_length, stderr);
    fflush(stderr);
    held_length = 0;
}

// Before the message of a failed connection: where the program tried to connect and
// why it could not (`reason`, the system's text, unless the name has no address).
void show_unreachable_unit(char *reason, size_t size)
{
    platform_ipv4 address;
    if (platform_resolve_ipv4(connecting_to, &address) != 0)
        snprintf(reason, size, "the name has no IPv4 address");
    char line[400];
    snprintf(line, sizeof line,
             "vexa-extcap: no connection to the unit at %.200s, TCP port 2089: %s", connecting_to,
             reason);
    fprintf(stderr, "%s\n", line);
    fflush(stderr);
    if (log_file != nullptr)
        write_line(log_file, "ERROR", line);
}

// The message as the user of this program reads it: how to get more information here.
void show(const char *message)
{
    const char *start = strstr(message, SIGTAP_MORE_START);
    const char *end = start ? strstr(start, SIGTAP_MORE_END) : nullptr;
    if (end == nullptr) {
        fprintf(stderr, "%s\n", message);
    } else {
        fprintf(stderr, "%.*s%s%s\n", static_cast<int>(start - message), message, EXTCAP_MORE,
                end + strlen(SIGTAP_MORE_END));
    }
    fflush(stderr);
}

// The end of the program through die or a failed check: the unit's answer that led to
// it (during the set-up), then the message; both in the log file too.
void show_end(const char *message)
{
    reported = 1;
    // The system's reason is read first, before any other call can replace it.
    bool unreachable = connecting_to != nullptr && strcmp(message, UNREACHABLE_UNIT) == 0;
    char reason[200] = "";
    if (unreachable)
        platform_socket_error_text(reason, sizeof reason);
    show_held_log();
    if (unreachable)
        show_unreachable_unit(reason, sizeof reason);
    if (setting_up && last_answer[0] != '\0') {
        vexa_print_unit_text(stderr, "VEXA response: %s\n", last_answer);
        if (log_file != nullptr) {
            char shown[sizeof last_answer];
            snprintf(shown, sizeof shown, "%s", last_answer);
            vexa_show_safely(shown);
            write_line(log_file, "ERROR", shown);
        }
    }
    show(message);
    if (log_file != nullptr)
        write_line(log_file, "ERROR", message);
}

// The unit's commands and answers at debug level, formatted only when that level is
// logged: the capture's events go through here too.
static void trace(const char *prefix, const char *text)
{
    if (LOG_DEBUG > log_level)
        return;
    char line[MAX_COMMAND + 20];
    snprintf(line, sizeof line, "%s%s", prefix, text);
    vexa_show_safely(line);  // the program's commands are plain ASCII as well
    write_log(LOG_DEBUG, line);
}

void error_sink(VEXA_diagnostic kind, const char *text)
{
    switch (kind) {
    case VEXA_DIAG_DIE:
    case VEXA_DIAG_ASSERTION: show_end(text); return;
    case VEXA_DIAG_COMMAND:
        last_answer[0] = '\0';  // the answer that counts is the next one
        trace("VEXA command: ", text);
        return;
    case VEXA_DIAG_RESPONSE:
        toolbar_unit_text(text);
        if (setting_up)
            snprintf(last_answer, sizeof last_answer, "%s", text);
        trace("VEXA response: ", text);
        return;
    }
}

struct Signal_name {
    int number;
    const char *what;
};

const Signal_name signal_names[] = {
    {SIGTERM, "a termination request"},
    {SIGINT, "an interrupt"},
    {SIGSEGV, "a segmentation fault"},
    {SIGFPE, "an arithmetic fault"},
    {SIGILL, "an illegal instruction"},
    {SIGABRT, "an abort"},
#ifdef SIGBUS
    {SIGBUS, "a bus error"},
#endif
};

// Only calls a signal handler may make: the text is put together by hand and written
// in one call.
void append(char *buffer, size_t size, size_t *at, const char *text)
{
    while (*text != '\0' && *at + 1 < size)
        buffer[(*at)++] = *text++;
    buffer[*at] = '\0';
}

void on_fatal_signal(int number)
{
    if (!reported) {
        reported = 1;
        char message[200];
        size_t at = 0;
        append(message, sizeof message, &at, "vexa-extcap: ended by ");
        const char *what = "a signal";
        for (const auto &s : signal_names)
            if (s.number == number)
                what = s.what;
        append(message, sizeof message, &at, what);
        append(message, sizeof message, &at,
               setting_up ? " while setting the capture up\n" : " while capturing\n");
        platform_write(platform_stderr(), message, at);
    }
    signal(number, SIG_DFL);
    raise(number);
}

}  // namespace

void start_diagnostics(void)
{
    vexa_set_error_sink(error_sink);
}

void report_signals(void)
{
    for (const auto &s : signal_names)
        signal(s.number, on_fatal_signal);
}

int read_log_level(const char *word, Log_level *level)
{
    for (size_t i = 0; i < sizeof level_names / sizeof level_names[0]; i++) {
        if (strcmp(word, level_names[i].word) == 0) {
            *level = static_cast<Log_level>(i);
            return 1;
        }
    }
    return 0;
}

void start_log(Log_level level, const char *path)
{
    log_level = level;
    if (path == nullptr || path[0] == '\0')
        return;
    // Added to: Wireshark starts the program anew for every capture.
    log_file = fopen(path, "a");
    if (log_file == nullptr) {
        char message[200];
        snprintf(message, sizeof message, "vexa-extcap: unable to open the log file %.150s", path);
        die(message);
    }
}

void log_text(Log_level level, const char *format, ...)
{
    // The toolbar's log shows the steps whatever the level.
    if (level > log_level && level > LOG_INFO)
        return;
    char text[1000];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    write_log(level, text);
}

void set_connecting_to(const char *address)
{
    connecting_to = address;
}

void setup_done(void)
{
    setting_up = 0;
    last_answer[0] = '\0';
}
