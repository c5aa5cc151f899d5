// SPDX-License-Identifier: BSD-2-Clause
// tsinject: plays a file's bytes, unchanged, onto one timeslot of a unit through a
// player job, and waits until the unit reports that the player has played them all.

#define VEXA_SOURCE_FILE "tsinject"
#include "build_info.h"
#include "platform.h"
#include "vexa_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

// The longest span name: "pcm" and the name fill a 20-byte buffer.
static const size_t MAX_SPAN_NAME = 16;

static void usage(void)
{
    fprintf(stderr, "tsinject git_head: %s build_hostname: %s\n", git_head, build_hostname);
    fputs("\n"
          "tsinject [-v] <VEXA-IP> <span> <timeslot> <filename>\n"
          "\n"
          "Play the contents of a file on a timeslot.\n"
          "\n"
          "-v: print the API commands and responses (verbose)\n"
          "-l: do not set up L1; assume it's already set up\n"
          "<VEXA-IP> is the VEXA's IP address or hostname\n"
          "<span> is the name of a span, e.g. '1A'\n"
          "<ts> is a timeslot number, from 1 to 31\n"
          "<filename> is the file to read data from"
          "\n\nTypical use:\n"
          "./tsinject 172.16.1.10 1A 1 audio/mfc_fwd_4\n",
          stderr);
    exit(-1);
}

// Sends one piece; anything but the whole piece taken ends the program.
static void send_piece(int data_socket, const char *piece, size_t octet_count)
{
    long result = platform_send(data_socket, piece, octet_count);
    if (result <= 0)
        die("unable to send data to the player TCP socket");
    if ((size_t)result != octet_count) {
        char message[120];
        snprintf(message, sizeof message,
                 "the player TCP socket took only %ld of %zu octets. Aborting", result,
                 octet_count);
        die(message);
    }
}

// Copies the file to the player's data connection in pieces of at most 1600 bytes,
// printing the count sent before each piece. Returns the count sent in all. A read
// error is not the end of the file: it ends the program, with a failure status.
static size_t copy_file(platform_handle file, const char *path, int data_socket)
{
    char piece[1600];
    size_t octets_written = 0;
    long octet_count;
    while ((octet_count = platform_read(file, piece, sizeof piece)) > 0) {
        send_piece(data_socket, piece, static_cast<size_t>(octet_count));
        fprintf(stderr, "%zu ", octets_written);
        octets_written += static_cast<size_t>(octet_count);
    }
    if (octet_count < 0) {
        fprintf(stderr, "unable to read %s after %zu octets, aborting\n", path, octets_written);
        exit(-1);
    }
    return octets_written;
}

static int play_a_file(VEXA_api *api, const char *span, int timeslot, const char *path)
{
    if (timeslot < 1 || timeslot > 31) {
        fprintf(stderr, "valid timeslots are 1--31, not %d. Aborting\n", timeslot);
        exit(-1);
    }
    platform_handle file = platform_open_file(path);
    if (file == PLATFORM_NO_HANDLE) {
        fprintf(stderr, "unable to open %s, aborting\n", path);
        exit(-1);
    }
    char job_id[20];
    int data_socket = vexa_new_player(api, span, timeslot, job_id);
    if (data_socket < 0)
        die("unable to start a player on the VEXA. Use -v to see more details.");
    size_t octets_written = copy_file(file, path, data_socket);
    int result = platform_close_socket(data_socket);
    vexa_assert(result == 0);
    platform_close(file);
    fprintf(stderr, "wrote %zu octets to the <player>\n", octets_written);
    return vexa_wait_for_message_ended(api, job_id);
}

int main(int argc, char **argv)
{
    int l1_is_set_up = 0;
    int verbose = 0;
    const VEXA_option options[] = {{'l', &l1_is_set_up, VEXA_FLAG}, {'v', &verbose, VEXA_FLAG}};
    int first = vexa_read_options(argc, argv, options, std::size(options), VEXA_FIRST_LETTER);
    if (first < 0 || argc - first != 4)
        usage();
    const char *span = argv[first + 1];
    if (strlen(span) > MAX_SPAN_NAME) {
        fprintf(stderr, "span names have at most %zu characters, not '%s'. Aborting\n",
                MAX_SPAN_NAME, span);
        exit(-1);
    }

    win32_specific_startup();
    VEXA_api api;
    if (vexa_connect(&api, argv[first], verbose) != 0)
        die("Unable to connect to the VEXA. Giving up.");
    char pcm_name[20];
    snprintf(pcm_name, sizeof pcm_name, "pcm%s", span);
    if (!l1_is_set_up)
        vexa_set_single(&api, pcm_name, "status", "enabled");
    play_a_file(&api, span, checked_atoi(argv[first + 2]), argv[first + 3]);
    vexa_bye(&api);
    fputs("all done\n", stderr);
    return 0;
}
