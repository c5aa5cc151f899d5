// dchanterm: runs ISDN LAPD on one timeslot of a unit and acts as a minimal terminal
// on top of it. The unit runs the data link; this program asks for it to be
// established, sends "hello world" whenever the unit confirms it, asks again whenever
// it is released, and prints every primitive the unit sends.

#define VEXA_SOURCE_FILE "dchanterm"
#include "build_info.h"
#include "platform.h"
#include "vexa_api.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// A primitive after its length field: tag, flags, opcode, reserved, then the data.
constexpr int SU_HEADER = 6;
constexpr int SU_MAX_PAYLOAD = 300;
constexpr int MAX_SPAN_NAME = 16;  // "pcm" + the span name fills a 20-byte text

static void usage(void)
{
    fprintf(stderr, "dchanterm git_head: %s build_hostname: %s\n", git_head, build_hostname);
    fputs("\n"
          "dchanterm [-v] <VEXA-IP> <span> <timeslot> [<end>]\n"
          "\n"
          "Enable ISDN LAPD on the specified timeslot.\n"
          "\n"
          "-v: print the API commands and responses (verbose)\n"
          "<VEXA-IP> is the VEXA's IP address or hostname\n"
          "<span> is the E1/T1 interface, e.g. '1A'\n"
          "<timeslot> is the timeslot, 1--31\n"
          "<end> is either 'user' (default) or 'network'\n"
          "Typical use:\n"
          "./dchanterm 172.16.1.10 1A 16\n",
          stderr);
    exit(-1);
}

// One line of the terminal, handed on at once so that a reader of a pipe sees it.
static void terminal_line(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
}

static void enable_l1(VEXA_api *api, const char *span)
{
    char pcm_name[20];
    vexa_assert(sizeof(pcm_name) > (strlen(span) + strlen("pcm")));
    snprintf(pcm_name, sizeof pcm_name, "pcm%s", span);
    char status[] = "status", enabled[] = "enabled", framing[] = "framing",
         multiframe[] = "multiframe";
    VEXA_attribute attributes[] = {{status, enabled}, {framing, multiframe}};
    if (vexa_set(api, pcm_name, attributes, 2) != 0)
        die("<set> command failed (-v shows more information)");
    sleep_seconds(1);
}

static int setup_lapd(VEXA_api *api, const char *span, int timeslot, const char *end)
{
    int port = 0;
    int listen_socket = vexa_make_listen_socket(&port);
    if (timeslot < 1 || timeslot > 31) {
        fprintf(stderr, "valid timeslots are 1--31, not %d. Aborting\n", timeslot);
        exit(-1);
    }
    char job_id[20];
    if (vexa_new_lapd_layer(api, 0, span, timeslot, end, 0, 0, job_id, api->my_ip, port) != 0)
        die("starting LAPD failed. (re-run with -v for more information)");
    return vexa_wait_for_accept(api, listen_socket);
}

// Sends one whole primitive; a failed or short send ends the program.
static void send_primitive(int socket, const uint8_t *record, long size)
{
    if (platform_send(socket, record, size_t(size)) != size)
        die("sending a LAPD primitive to the VEXA failed");
}

static void send_dl_establish_req(int socket)
{
    static const uint8_t request[] = {0x00, 0x06, 0x00, 0x00, 0x21, DL_ESTABLISH_REQUEST, 0x00, 0x00};
    send_primitive(socket, request, sizeof request);
}

static void send_dl_data_req(int socket)
{
    static const uint8_t request[] = {0x00, 0x11, 0x00, 0x00, 0x21, DL_DATA_REQUEST, 0x00, 0x00,
                                      'h',  'e',  'l',  'l',  'o',  ' ', 'w',  'o',  'r', 'l', 'd'};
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
    printf("got LAPD payload data, len=%d, hexdump=", length);
    for (int i = 0; i < shown; i++)
        printf(i ? " %2x" : "%2x", payload[i]);
    printf(" (");
    for (int i = 0; i < shown; i++)
        putchar(payload[i]);
    terminal_line(")\n");
}

// One primitive (after its length field): print it and answer it.
static void act_on(int socket, const uint8_t *su, int length)
{
    switch (su[3]) {
    case DL_DATA_INDICATION:
        print_payload(su + SU_HEADER, length - SU_HEADER);
        break;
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
            terminal_line("got MDL-error-ind(%c)\n", su[SU_HEADER]);
        else
            terminal_line("got MDL-error-ind()\n");  // it carries no error code
        break;
    default:
        terminal_line("unexpected LAPD data, tag=%d flags=0x%x opcode=%d len=%d\n",
                      su[0] << 8 | su[1], su[2], su[3], length);
    }
}

// The terminal loop. A length that does not fit a primitive's header and data leaves
// the stream impossible to follow, so it ends the program.
[[noreturn]] static void dump_incoming_lapd(int socket)
{
    uint8_t su[SU_HEADER + SU_MAX_PAYLOAD];
    send_dl_establish_req(socket);
    for (;;) {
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

int main(int argc, char **argv)
{
    int verbose = 0;
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; first++) {
        if (argv[first][1] != 'v')
            usage();
        verbose = 1;
    }
    int remaining = argc - first;
    if (remaining != 3 && remaining != 4)
        usage();
    const char *end = remaining == 4 ? argv[first + 3] : "user";
    if (strcmp(end, "user") != 0 && strcmp(end, "network") != 0)
        usage();
    const char *span = argv[first + 1];
    terminal_line("end is %s\n", end);
    if (strlen(span) > MAX_SPAN_NAME) {
        fprintf(stderr, "span name '%s' is longer than %d characters. Aborting\n", span,
                MAX_SPAN_NAME);
        exit(-1);
    }
    win32_specific_startup();
    VEXA_api api;
    if (vexa_connect(&api, argv[first], verbose) != 0)
        die("Unable to connect to the VEXA. Giving up.");
    enable_l1(&api, span);
    int timeslot = checked_atoi(argv[first + 2]);
    int data_socket = setup_lapd(&api, span, timeslot, end);
    fputs("lapd started, press ^C to abort\n", stderr);
    dump_incoming_lapd(data_socket);
}
