// SPDX-License-Identifier: BSD-2-Clause
// The toolbar Wireshark shows while the capture runs: a logger button with the
// capture's log (the set-up's steps and every event of the unit, time-stamped), the
// status bar on each layer-1 change or alarm, and a help button. Wireshark passes two
// pipes for it (--extcap-control-in, --extcap-control-out); each message on either is
// the sync byte 'T', a 3-byte big-endian length (of what follows it), the control's
// number, the command and its payload. Nothing is sent before Wireshark's Initialized
// message. Neither pipe ever holds the capture up: both are used without waiting, and
// one that closes or carries what is not a message is logged and left alone.

#define VEXA_SOURCE_FILE "vexa-extcap"
#include "extcap.h"

#include "platform.h"

#include <cstdio>
#include <cstring>

namespace {

// The controls, by number, and the commands of the messages.
constexpr uint8_t CONTROL_LOGGER = 0;
constexpr uint8_t CONTROL_HELP = 1;
constexpr uint8_t COMMAND_INITIALIZED = 0;
constexpr uint8_t COMMAND_ADD = 2;
constexpr uint8_t COMMAND_STATUSBAR = 6;

constexpr uint8_t SYNC = 'T';
constexpr size_t HEADER = 6;  // sync, length (3), control, command
// The longest message taken from Wireshark; a longer one is not what this program knows.
constexpr size_t MAX_IN_MESSAGE = 4096;
// The longest text sent in one message.
constexpr size_t MAX_TEXT = 1000;
// Messages waiting for Initialized or for room in the pipe; more are left out.
constexpr size_t OUT_QUEUE = 256 * 1024;

platform_handle pipe_in = PLATFORM_NO_HANDLE;
platform_handle pipe_out = PLATFORM_NO_HANDLE;
const char *out_path;
bool toolbar_on;   // Wireshark passed the pipes
bool initialized;  // its Initialized message has arrived
bool in_received;  // anything has arrived: the pipe's end after it is Wireshark leaving
uint8_t in_buffer[MAX_IN_MESSAGE + HEADER];
size_t in_length;
uint8_t queue[OUT_QUEUE];
size_t queued;
bool left_out;  // a message was left out since the last one that went

// Logged once, in the capture's log (not as an error: the capture goes on): what went
// wrong with a pipe.
void pipe_trouble(platform_handle *handle, const char *what)
{
    if (*handle != PLATFORM_NO_HANDLE)
        platform_close(*handle);
    *handle = PLATFORM_NO_HANDLE;
    log_text(LOG_MESSAGE, "%s; the capture goes on without it", what);
}

void send_queued(void)
{
    if (!initialized)
        return;
    if (pipe_out == PLATFORM_NO_HANDLE && out_path != nullptr) {
        pipe_out = platform_open_pipe_nonblocking(out_path, 1);
        if (pipe_out == PLATFORM_NO_HANDLE)
            return;  // Wireshark has not opened its end yet: the messages wait
    }
    if (pipe_out == PLATFORM_NO_HANDLE || queued == 0)
        return;
    long put = platform_write_available(pipe_out, queue, queued);
    if (put < 0) {
        out_path = nullptr;
        queued = 0;
        pipe_trouble(&pipe_out, "the toolbar's control pipe to Wireshark closed");
        return;
    }
    memmove(queue, queue + put, queued - static_cast<size_t>(put));
    queued -= static_cast<size_t>(put);
}

void take(uint8_t control, uint8_t command, const char *text)
{
    size_t length = strnlen(text, MAX_TEXT);
    if (queued + HEADER + length > OUT_QUEUE) {
        left_out = true;
        return;
    }
    uint8_t *p = queue + queued;
    size_t after = 2 + length;
    p[0] = SYNC;
    p[1] = static_cast<uint8_t>(after >> 16);
    p[2] = static_cast<uint8_t>(after >> 8);
    p[3] = static_cast<uint8_t>(after);
    p[4] = control;
    p[5] = command;
    memcpy(p + HEADER, text, length);
    queued += HEADER + length;
}

void send_message(uint8_t control, uint8_t command, const char *text)
{
    if (!toolbar_on)
        return;
    if (left_out) {
        left_out = false;
        take(CONTROL_LOGGER, COMMAND_ADD, "(log lines were left out: the toolbar fell behind)\n");
    }
    take(control, command, text);
    toolbar_poll();
}

// Wireshark's messages in the buffer; returns false at one that is not a message.
bool read_messages(void)
{
    size_t at = 0;
    while (in_length - at >= 1) {
        if (in_buffer[at] != SYNC)
            return false;
        if (in_length - at < 4)
            break;
        size_t after = static_cast<size_t>(in_buffer[at + 1]) << 16 |
                       static_cast<size_t>(in_buffer[at + 2]) << 8 | in_buffer[at + 3];
        if (after < 2 || after > MAX_IN_MESSAGE)
            return false;
        if (in_length - at < 4 + after)
            break;
        if (in_buffer[at + 5] == COMMAND_INITIALIZED && !initialized) {
            initialized = true;
            log_text(LOG_INFO, "Wireshark's toolbar is ready");
        }
        at += 4 + after;  // the buttons' presses need nothing of this program
    }
    memmove(in_buffer, in_buffer + at, in_length - at);
    in_length -= at;
    return true;
}

void read_pipe_in(void)
{
    while (pipe_in != PLATFORM_NO_HANDLE) {
        long got =
            platform_read_available(pipe_in, in_buffer + in_length, sizeof in_buffer - in_length);
        if (got == 0 || (got < 0 && !in_received))
            return;  // nothing yet, or Wireshark has not opened its end yet
        if (got < 0) {
            pipe_trouble(&pipe_in, "the toolbar's control pipe from Wireshark closed");
            return;
        }
        in_received = true;
        in_length += static_cast<size_t>(got);
        if (!read_messages()) {
            pipe_trouble(&pipe_in, "the toolbar's control pipe from Wireshark sent what is "
                                   "not a control message");
            return;
        }
    }
}

// The unit's event as one line: its XML, every byte that is not printable ASCII as '.'.
void event_line(const char *xml, char *line, size_t size)
{
    size_t n = 0;
    for (const char *c = xml; *c != '\0' && n + 1 < size; c++) {
        unsigned char byte = static_cast<unsigned char>(*c);
        if (byte == '\n' || byte == '\r' || byte == '\t')
            byte = ' ';
        line[n++] = byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
    }
    line[n] = '\0';
}

}  // namespace

void print_controls(void)
{
    printf("control {number=%d}{type=button}{role=logger}{display=Log}"
           "{tooltip=The capture's log: set-up and the unit's events}\n",
           CONTROL_LOGGER);
    printf("control {number=%d}{type=button}{role=help}{display=Help}"
           "{tooltip=The manual page of vexa-extcap}\n",
           CONTROL_HELP);
}

void start_toolbar(const char *control_in, const char *control_out)
{
    if (control_in == nullptr || control_out == nullptr)
        return;
    toolbar_on = true;
    out_path = control_out;
    pipe_in = platform_open_pipe_nonblocking(control_in, 0);
    if (pipe_in == PLATFORM_NO_HANDLE)
        log_text(LOG_MESSAGE, "cannot open the toolbar's control pipe %.200s", control_in);
}

void toolbar_poll(void)
{
    // The log lines of what it does come back here: they wait for the next call.
    static bool polling;
    if (!toolbar_on || polling)
        return;
    polling = true;
    read_pipe_in();
    send_queued();
    polling = false;
}

void toolbar_log(const char *text)
{
    if (!toolbar_on)
        return;
    char clock[16];
    long micros = local_clock(clock, sizeof clock);
    char line[MAX_TEXT];
    snprintf(line, sizeof line, "%s.%03ld %s\n", clock, micros / 1000, text);
    send_message(CONTROL_LOGGER, COMMAND_ADD, line);
}

void toolbar_status(const char *text)
{
    send_message(CONTROL_LOGGER, COMMAND_STATUSBAR, text);
}

void toolbar_unit_text(const char *xml)
{
    if (!toolbar_on || strncmp(xml, "<event", 6) != 0)
        return;
    char event[MAX_TEXT - 40];
    event_line(xml, event, sizeof event);
    char line[MAX_TEXT];
    snprintf(line, sizeof line, "unit event: %s", event);
    toolbar_log(line);
    if (strstr(xml, "<l1_message") != nullptr || strstr(xml, "<alarm") != nullptr)
        toolbar_status(line);
}
