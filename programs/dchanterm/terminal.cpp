// SPDX-License-Identifier: BSD-2-Clause
// dchanterm's terminal (see terminal.h).

#define VEXA_SOURCE_FILE "dchanterm"
#include "terminal.h"

#include "platform.h"
#include "vexa_api.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Primitive opcodes.
enum {
    DL_DATA_REQUEST = 1,
    DL_DATA_INDICATION = 2,
    DL_ESTABLISH_REQUEST = 5,
    DL_ESTABLISH_CONFIRM = 6,
    DL_ESTABLISH_INDICATION = 7,
    DL_RELEASE_INDICATION = 10,
    MDL_ERROR_INDICATION = 16,
};

char shown_as(unsigned char byte)
{
    return byte >= 0x20 && byte <= 0x7E ? char(byte) : '.';
}

// One line of the terminal, handed on at once and in one write, so that a reader of a
// pipe sees it and another program's lines never mix into it.
void terminal_line(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vexa_vprint(stdout, format, args);
    va_end(args);
}

// Sends one whole primitive; a failed or short send ends the program.
static void send_primitive(int socket, const uint8_t *record, long size)
{
    if (platform_send(socket, record, size_t(size)) != size)
        die("sending a LAPD primitive to the VEXA failed");
}

static void send_dl_establish_req(int socket)
{
    static const uint8_t request[] = {0x00, 0x06, 0x00, 0x00, 0x21, DL_ESTABLISH_REQUEST,
                                      0x00, 0x00};
    send_primitive(socket, request, sizeof request);
}

static void send_dl_data_req(int socket)
{
    // clang-format off
    static const uint8_t request[] = {0x00, 0x11, 0x00, 0x00, 0x21, DL_DATA_REQUEST, 0x00, 0x00,
                                      'h',  'e',  'l',  'l',  'o',  ' ', 'w',  'o',  'r', 'l', 'd'};
    // clang-format on
    send_primitive(socket, request, sizeof request);
}

static void read_exact(int socket, uint8_t *buffer, int size)
{
    for (int got = 0; got < size;) {
        long n = platform_recv(socket, buffer + got, size_t(size - got));
        if (n <= 0)
            die("LAPD data socket from VEXA unexpectedly closed\n");
        got += int(n);
    }
}

// The first (at most five) bytes of the data, in hexadecimal and as characters.
static void print_payload(const uint8_t *payload, int length)
{
    int shown = length < 5 ? length : 5;
    char hexdump[5 * 3 + 1] = "";
    char characters[5 + 1] = "";
    for (int i = 0; i < shown; i++) {
        snprintf(hexdump + strlen(hexdump), sizeof hexdump - strlen(hexdump), i ? " %2x" : "%2x",
                 payload[i]);
        characters[i] = shown_as(payload[i]);
    }
    terminal_line("got LAPD payload data, len=%d, hexdump=%s (%s)\n", length, hexdump, characters);
}

// One primitive (after its length field): print it and answer it.
static void act_on(int socket, const uint8_t *su, int length)
{
    switch (su[3]) {
    case DL_DATA_INDICATION: print_payload(su + SU_HEADER, length - SU_HEADER); break;
    case DL_ESTABLISH_CONFIRM:
        terminal_line("dl-establish-conf received, data link is up, sending data\n");
        send_dl_data_req(socket);
        break;
    case DL_ESTABLISH_INDICATION:
        terminal_line("dl-establish-ind received, data link is up\n");
        break;
    case DL_RELEASE_INDICATION:
        terminal_line("got dl-release-ind, resending dl_establish_req\n");
        send_dl_establish_req(socket);
        break;
    case MDL_ERROR_INDICATION:
        if (length > SU_HEADER)
            terminal_line("got MDL-error-ind(%c)\n", shown_as(su[SU_HEADER]));
        else
            terminal_line("got MDL-error-ind()\n");  // it carries no error code
        break;
    default:
        terminal_line("unexpected LAPD data, tag=%d flags=0x%x opcode=%d len=%d\n",
                      su[0] << 8 | su[1], su[2], su[3], length);
    }
}

// Waits until the data connection has something to read, serving the control
// connection's events meanwhile. Once the control connection is gone (the event
// reader closes it on a failed read) only the data connection is watched: the unit
// ends the job, and so the data connection, with it.
static void wait_for_data(VEXA_api *api, int socket)
{
    for (;;) {
        int watched = api->control_socket == PLATFORM_NO_SOCKET ? 1 : 2;
        platform_socket sockets[2] = {socket, api->control_socket};
        int readable[2] = {0, 0};
        if (platform_wait_readable(sockets, watched, -1, readable) < 0)
            die("internal error---select() returned error");
        if (watched == 2 && readable[1])
            vexa_process_event(api);  // a reader that gives the connection up marks it closed
        if (readable[0])
            return;
    }
}

// The terminal loop. A length that does not fit a primitive's header and data leaves
// the stream impossible to follow, so it ends the program. The unit sends each
// primitive whole, so once its first bytes are readable the rest is read at once.
void dump_incoming_lapd(VEXA_api *api, int socket)
{
    uint8_t su[SU_HEADER + SU_MAX_PAYLOAD];
    send_dl_establish_req(socket);
    for (;;) {
        wait_for_data(api, socket);
        uint8_t length_field[2];
        read_exact(socket, length_field, 2);
        int length = length_field[0] << 8 | length_field[1];
        if (length < SU_HEADER || length > int(sizeof su)) {
            char message[120];
            snprintf(message, sizeof message,
                     "LAPD primitive from VEXA with length %d, not %d to %d. Giving up.", length,
                     SU_HEADER, int(sizeof su));
            die(message);
        }
        read_exact(socket, su, length);
        act_on(socket, su, length);
    }
}
