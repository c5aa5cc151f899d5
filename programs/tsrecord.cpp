// SPDX-License-Identifier: BSD-2-Clause
// tsrecord: records one timeslot of a unit through a recorder job, to an A-law WAV file
// or to a file of the raw octets, until a given duration has been recorded or Ctrl-C.

#define VEXA_SOURCE_FILE "tsrecord"
#include "build_info.h"
#include "platform.h"
#include "progress.h"
#include "vexa_api.h"
#include "wav.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

static const long OCTETS_PER_SECOND = 8000;
// -d's value when the command line has none: record until ^C.
static const int NOT_GIVEN = INT_MIN;

static void usage(void)
{
    fprintf(stderr, "tsrecord git_head: %s build_hostname: %s\n", git_head, build_hostname);
    fputs("\n"
          "tsrecord [-v] [-l] [-d SECONDS] <VEXA-IP> <span> <timeslot> <filename>\n"
          "\n"
          "Record a timeslot to a file.\n"
          "\n"
          "-v: print the API commands and responses (verbose)\n"
          "-l: do not set up L1; assume it's already set up\n"
          "-d: stop after SECONDS seconds; without it, record until ^C\n"
          "<VEXA-IP> is the VEXA's IP address or hostname\n"
          "<span> is the name of a span, e.g. '1A'\n"
          "<ts> is a timeslot number, from 1 to 31\n"
          "<filename> is the file to write: A-law WAV if it ends in .wav, else the raw octets"
          "\n\nTypical use:\n"
          "./tsrecord -d 10 172.16.1.10 1A 1 call.wav\n",
          stderr);
    exit(-1);
}

// The file being written: its octets so far, and whether it is a WAV file.
struct Recording {
    const char *path;
    platform_handle file;
    bool wav;
    unsigned long long octets;
};

// 1 when the name ends in ".wav", in any case.
static bool names_a_wav_file(const char *path)
{
    size_t n = strlen(path);
    if (n < 4)
        return false;
    const char *end = path + n - 4;
    return end[0] == '.' && (end[1] | 0x20) == 'w' && (end[2] | 0x20) == 'a' &&
           (end[3] | 0x20) == 'v';
}

static int write_all(platform_handle file, const void *data, size_t length)
{
    platform_piece piece = {data, length};
    return platform_write_pieces(file, &piece, 1);
}

static Recording create_recording(const char *path)
{
    Recording r = {path, PLATFORM_NO_HANDLE, names_a_wav_file(path), 0};
    if (!platform_reserved_name(path))
        r.file = platform_create_file(path);
    if (r.file == PLATFORM_NO_HANDLE) {
        fprintf(stderr, "unable to create %s, aborting\n", path);
        exit(-1);
    }
    if (r.wav) {
        // Sizes a player takes for a file still growing; fixed once the recording ends.
        uint8_t header[WAV_ALAW_HEADER];
        wav_alaw_header(header, WAV_STILL_GROWING);
        if (write_all(r.file, header, sizeof header) != 0) {
            fprintf(stderr, "unable to write %s, aborting\n", path);
            exit(-1);
        }
    }
    return r;
}

// Fixes a WAV file's sizes to the octets written (a pipe keeps the growing file's), closes
// the file and prints what it holds.
static void finish_recording(Recording *r)
{
    progress_clear();
    if (r->wav) {
        uint8_t header[WAV_ALAW_HEADER];
        wav_alaw_header(header, r->octets);
        platform_write_at(r->file, 0, header, sizeof header);
    }
    platform_close(r->file);
    unsigned long long ms = r->octets / 8;
    printf("%s: %llu octets, %llu.%03llu seconds\n", r->path, r->octets, ms / 1000, ms % 1000);
    fflush(stdout);
}

// A failed write: the file keeps every octet written before it, its header fixed to
// them, and the program ends as sigtap does after a failed write.
[[noreturn]] static void write_failed(Recording *r)
{
    int64_t whole = static_cast<int64_t>(r->octets) + (r->wav ? int64_t(WAV_ALAW_HEADER) : 0);
    platform_truncate_file(r->file, whole);
    finish_recording(r);
    if (platform_termination_requested())
        platform_end_as_requested();
    die("Unable to write to the given file. (Is it writeable?)");
}

// The recording's line: the time recorded, of the duration asked for when there is one.
static void show_recorded(const Recording *r, unsigned long long limit)
{
    char recorded[16], amount[16], all[16];
    progress_duration(recorded, sizeof recorded,
                      static_cast<int64_t>(r->octets / OCTETS_PER_SECOND));
    progress_amount(amount, sizeof amount, r->octets);
    if (limit == 0) {
        progress_draw("recording: %s recorded, %s", recorded, amount);
        return;
    }
    progress_duration(all, sizeof all, static_cast<int64_t>(limit / OCTETS_PER_SECOND));
    progress_draw("recording: %s of %s recorded, %s", recorded, all, amount);
}

static void store(Recording *r, const char *octets, size_t count)
{
    // Whatever part of a failed write reached the file is cut off again.
    if (write_all(r->file, octets, count) != 0)
        write_failed(r);
    r->octets += count;
}

// Why the recording stopped.
enum Stop {
    STOP_DONE,            // the duration recorded, or a termination request
    STOP_DATA_CLOSED,     // the unit closed the data connection
    STOP_CONTROL_CLOSED,  // the control connection failed
};

// Takes what the data connection holds, at most `most` octets; returns the count read,
// 0 when the unit has closed it, -1 when nothing was there (non-blocking) or it failed.
static long receive(int data_socket, char *buffer, size_t size, unsigned long long most)
{
    if (most < size)
        size = static_cast<size_t>(most);
    return platform_recv(data_socket, buffer, size);
}

// Writes what the recorder sends until `limit` octets are in the file (0: no limit), a
// caught termination request, or the end of either connection.
static Stop record(VEXA_api *api, int data_socket, Recording *r, unsigned long long limit)
{
    static char buffer[65536];
    const unsigned long long unlimited = ~0ull;
    while (limit == 0 || r->octets < limit) {
        unsigned long long most = limit == 0 ? unlimited : limit - r->octets;
        platform_socket sockets[2] = {data_socket, api->control_socket};
        int readable[2] = {0, 0};
        int result = platform_wait_readable(sockets, 2, -1, readable);
        if (result < 0)
            die("internal error---select() returned error");
        if (result == 0 && platform_termination_requested()) {
            // Octets already received still go to the file.
            set_nonblocking(data_socket, 1);
            long n;
            while (r->octets < limit || limit == 0) {
                most = limit == 0 ? unlimited : limit - r->octets;
                if ((n = receive(data_socket, buffer, sizeof buffer, most)) <= 0)
                    break;
                store(r, buffer, static_cast<size_t>(n));
            }
            return STOP_DONE;
        }
        if (readable[1] && vexa_process_event(api) != 0)
            return STOP_CONTROL_CLOSED;
        if (readable[0]) {
            long n = receive(data_socket, buffer, sizeof buffer, most);
            if (n <= 0)
                return STOP_DATA_CLOSED;
            store(r, buffer, static_cast<size_t>(n));
            if (progress_due(PROGRESS_INTERVAL_MS))
                show_recorded(r, limit);
        }
    }
    return STOP_DONE;
}

static Stop record_a_timeslot(VEXA_api *api, const char *span, int timeslot, const char *path,
                              long seconds)
{
    if (timeslot < 1 || timeslot > 31) {
        fprintf(stderr, "valid timeslots are 1--31, not %d. Aborting\n", timeslot);
        exit(-1);
    }
    Recording r = create_recording(path);
    char job_id[20];
    int data_socket = vexa_new_recorder(api, span, timeslot, job_id);
    if (data_socket < 0)
        die("unable to start a recorder on the VEXA. Use -v to see more details.");
    // Ctrl-C and a termination request end the recording cleanly: every octet received
    // goes to the file and its header is fixed before the program ends as the request
    // would have ended it.
    if (platform_catch_termination() != 0)
        die("Unable to catch the end of the recording. Giving up.");
    fputs("recording, press ^C to stop\n", stderr);
    progress_start();
    unsigned long long limit = seconds > 0 ? (unsigned long long)seconds * OCTETS_PER_SECOND : 0;
    Stop stop = record(api, data_socket, &r, limit);
    finish_recording(&r);
    if (stop == STOP_CONTROL_CLOSED)
        return stop;
    if (stop == STOP_DONE)
        vexa_delete(api, job_id);
    platform_close_socket(data_socket);
    return stop;
}

int main(int argc, char **argv)
{
    int l1_is_set_up = 0;
    int verbose = 0;
    int seconds = NOT_GIVEN;
    const VEXA_option options[] = {{'l', &l1_is_set_up, VEXA_FLAG},
                                   {'v', &verbose, VEXA_FLAG},
                                   {'d', &seconds, VEXA_WITH_NUMBER}};
    int first = vexa_read_options(argc, argv, options, std::size(options), VEXA_FIRST_LETTER);
    if (first < 0 || argc - first != 4)
        usage();
    const char *span = argv[first + 1];
    vexa_check_span_name(span);
    if (seconds != NOT_GIVEN && seconds < 1) {
        fprintf(stderr, "-d takes a number of seconds from 1 on, not %d. Aborting\n", seconds);
        exit(-1);
    }
    const char *path = argv[first + 3];
    if (strcmp(path, "-") == 0) {
        fputs("tsrecord writes to a file, not to standard output ('-'). Aborting\n", stderr);
        exit(-1);
    }

    VEXA_api api;
    vexa_connect_to_span(&api, argv[first], span, verbose, l1_is_set_up);
    Stop stop = record_a_timeslot(&api, span, checked_atoi(argv[first + 2]), path, seconds);
    if (stop == STOP_CONTROL_CLOSED) {
        fputs("lost the control connection to the VEXA. Aborting\n", stderr);
        exit(-1);
    }
    vexa_bye(&api);
    if (stop == STOP_DATA_CLOSED) {
        fputs("the VEXA closed the recorder's data connection. Aborting\n", stderr);
        exit(-1);
    }
    if (platform_termination_requested())
        platform_end_as_requested();
    return 0;
}
