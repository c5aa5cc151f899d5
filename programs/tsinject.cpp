// SPDX-License-Identifier: BSD-2-Clause
// tsinject: plays a file's bytes, unchanged, onto one timeslot of a unit through a
// player job, and waits until the unit reports that the player has played them all. A
// WAV file is played as its samples, in A-law.

#define VEXA_SOURCE_FILE "tsinject"
#include "build_info.h"
#include "platform.h"
#include "progress.h"
#include "vexa_api.h"
#include "wav.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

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
          "<filename> is the file to read data from\n"
          "a WAV file (8000 Hz mono A-law, mu-law or 16-bit linear PCM) is played as A-law"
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

static const size_t PIECE = 1600;
// The most of a WAV file read for its header: the chunks before its samples.
static const size_t WAV_HEADER_MOST = 65536;

// The file played: opened and its start read before the unit is touched, so that a WAV
// file the timeslot cannot play is refused first. A file that does not open, or whose
// first read fails, is reported where it always was, once the player is due.
struct Played_file {
    platform_handle file;
    long first_read;   // the first read's result; its bytes, and any read after them, in ahead[]
    bool read_failed;  // a read after the first failed
    bool wav;
    Wav_encoding encoding;
    uint64_t left;  // a WAV file's sample bytes not yet taken
    bool ended;     // the file has no more bytes
    uint8_t ahead[WAV_HEADER_MOST];
    size_t ahead_start, ahead_end;  // bytes read but not yet played
    uint8_t odd_byte;               // half a 16-bit sample, read before its other half
    bool has_odd_byte;
};
static Played_file played;

// Reads into ahead[] until it holds `wanted` bytes or the file ends. 0, or -1 on a failed read.
static int read_ahead(Played_file *f, size_t wanted)
{
    while (f->ahead_end < wanted && !f->ended) {
        long n = platform_read(f->file, f->ahead + f->ahead_end, wanted - f->ahead_end);
        if (n < 0)
            return -1;
        if (n == 0)
            f->ended = true;
        f->ahead_end += static_cast<size_t>(n);
    }
    return 0;
}

static bool may_start_a_wav_file(const uint8_t *start, size_t length)
{
    return memcmp(start, "RIFF", length < 4 ? length : 4) == 0;
}

// Refuses a WAV file that tsinject cannot play, naming what it is.
[[noreturn]] static void refuse_wav(const char *path, const char *what)
{
    fprintf(stderr, "%s: %s. Aborting\n", path, what);
    exit(-1);
}

static void open_played_file(Played_file *f, const char *path)
{
    f->file = platform_open_file(path);
    if (f->file == PLATFORM_NO_HANDLE)
        return;
    f->first_read = platform_read(f->file, f->ahead, PIECE);
    if (f->first_read <= 0)
        return;
    f->ahead_end = static_cast<size_t>(f->first_read);
    if (!may_start_a_wav_file(f->ahead, f->ahead_end))
        return;
    if (read_ahead(f, 12) != 0) {
        f->read_failed = true;  // after what was read, as any file's read error
        return;
    }
    Wav_format format;
    char fault[120];
    if (f->ahead_end < 12 || wav_read_header(f->ahead, f->ahead_end, f->ended, &format, fault,
                                             sizeof fault) == WAV_NOT_A_WAV)
        return;
    if (read_ahead(f, WAV_HEADER_MOST) != 0)
        refuse_wav(path, "a read error in its header");
    char text[240];
    switch (wav_read_header(f->ahead, f->ahead_end, f->ended, &format, fault, sizeof fault)) {
    case WAV_NOT_A_WAV: return;
    case WAV_FAULTY:
        snprintf(text, sizeof text, "a WAV file that cannot be played: %s", fault);
        refuse_wav(path, text);
    case WAV_READ: break;
    }
    if (!wav_playable(&format)) {
        char description[120];
        wav_describe(&format, description, sizeof description);
        snprintf(text, sizeof text,
                 "a WAV file of %s; tsinject plays 8000 Hz mono A-law, mu-law or 16-bit "
                 "linear PCM",
                 description);
        refuse_wav(path, text);
    }
    f->wav = true;
    f->encoding = format.encoding;
    f->left = format.data_size;  // or less: the samples end with the file
    f->ahead_start = static_cast<size_t>(format.data_offset);
}

// The next piece of a WAV file's samples as A-law, at most PIECE octets: the count, 0 at
// the end of the samples, -1 on a failed read. A size stated past the end of the file
// plays what the file holds.
static long next_wav_piece(Played_file *f, char *piece)
{
    size_t width = f->encoding == WAV_PCM16 ? 2 : 1;
    uint8_t bytes[2 * PIECE];
    size_t got = 0;
    if (f->has_odd_byte) {
        bytes[got++] = f->odd_byte;
        f->has_odd_byte = false;
    }
    while (got < width * PIECE && f->left > 0) {
        size_t want = width * PIECE - got;
        if (want > f->left)
            want = static_cast<size_t>(f->left);
        long n = 0;
        if (f->ahead_start < f->ahead_end) {
            n = static_cast<long>(
                f->ahead_end - f->ahead_start < want ? f->ahead_end - f->ahead_start : want);
            memcpy(bytes + got, f->ahead + f->ahead_start, static_cast<size_t>(n));
            f->ahead_start += static_cast<size_t>(n);
        } else if (f->ended || (n = platform_read(f->file, bytes + got, want)) == 0) {
            f->left = 0;
            break;
        }
        if (n < 0)
            return -1;
        got += static_cast<size_t>(n);
        f->left -= static_cast<uint64_t>(n);
    }
    size_t samples = got / width;
    if (got % width != 0 && f->left > 0) {
        f->odd_byte = bytes[got - 1];
        f->has_odd_byte = true;
    }
    for (size_t i = 0; i < samples; i++) {
        uint8_t octet = bytes[i * width];
        if (f->encoding == WAV_ULAW)
            octet = g711_ulaw_to_alaw(octet);
        else if (f->encoding == WAV_PCM16)
            octet = g711_linear_to_alaw(static_cast<int16_t>(octet | bytes[i * width + 1] << 8));
        piece[i] = static_cast<char>(octet);
    }
    return static_cast<long>(samples);
}

// The next piece of the file as played: the first read's bytes, then one read each time.
static long next_piece(Played_file *f, char *piece)
{
    if (f->wav)
        return next_wav_piece(f, piece);
    if (f->first_read != 0) {
        long n = f->first_read < 0 ? -1 : static_cast<long>(f->ahead_end);
        f->first_read = 0;
        if (n > 0)
            memcpy(piece, f->ahead, static_cast<size_t>(n));
        return n;
    }
    if (f->read_failed)
        return -1;
    return platform_read(f->file, piece, PIECE);
}

// Copies the file to the player's data connection in pieces of at most 1600 bytes,
// printing the count sent before each piece. Returns the count sent in all. A read
// error is not the end of the file: it ends the program, with a failure status.
// The octets the file plays, 0 when that is not known (a pipe).
static uint64_t octets_to_play(Played_file *f)
{
    if (f->wav)
        return f->encoding == WAV_PCM16 ? f->left / 2 : f->left;
    int64_t size;
    return platform_file_size(f->file, &size) == 0 && size > 0 ? static_cast<uint64_t>(size) : 0;
}

// The player's line: octets sent of the total and the time left at the line's pace.
static void show_playing(uint64_t sent, uint64_t total)
{
    char done[16], all[16], left[16];
    progress_amount(done, sizeof done, sent);
    if (total == 0) {
        progress_duration(left, sizeof left, static_cast<int64_t>(progress_elapsed()));
        progress_draw("playing: %s sent, %s", done, left);
        return;
    }
    progress_amount(all, sizeof all, total);
    uint64_t rest = sent < total ? total - sent : 0;
    progress_duration(left, sizeof left, static_cast<int64_t>((rest + 7999) / 8000));
    progress_draw("playing: %s of %s, %s left", done, all, left);
}

// On a terminal the progress line takes the counts' place.
static size_t copy_file(Played_file *file, const char *path, int data_socket)
{
    char piece[PIECE];
    size_t octets_written = 0;
    long octet_count;
    int terminal = progress_start();
    uint64_t total = octets_to_play(file);
    while ((octet_count = next_piece(file, piece)) > 0) {
        send_piece(data_socket, piece, static_cast<size_t>(octet_count));
        if (!terminal)
            fprintf(stderr, "%zu ", octets_written);
        octets_written += static_cast<size_t>(octet_count);
        if (progress_due(PROGRESS_INTERVAL_MS))
            show_playing(octets_written, total);
    }
    if (octet_count < 0) {
        vexa_print(stderr, "unable to read %s after %zu octets, aborting\n", path, octets_written);
        exit(-1);
    }
    progress_clear();
    return octets_written;
}

static int play_a_file(VEXA_api *api, const char *span, int timeslot, const char *path)
{
    if (timeslot < 1 || timeslot > 31) {
        fprintf(stderr, "valid timeslots are 1--31, not %d. Aborting\n", timeslot);
        exit(-1);
    }
    if (played.file == PLATFORM_NO_HANDLE) {
        fprintf(stderr, "unable to open %s, aborting\n", path);
        exit(-1);
    }
    char job_id[20];
    int data_socket = vexa_new_player(api, span, timeslot, job_id);
    if (data_socket < 0)
        die("unable to start a player on the VEXA. Use -v to see more details.");
    size_t octets_written = copy_file(&played, path, data_socket);
    int result = platform_close_socket(data_socket);
    vexa_assert(result == 0);
    platform_close(played.file);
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
    vexa_check_span_name(span);
    open_played_file(&played, argv[first + 3]);

    VEXA_api api;
    vexa_connect_to_span(&api, argv[first], span, verbose, l1_is_set_up);
    play_a_file(&api, span, checked_atoi(argv[first + 2]), argv[first + 3]);
    vexa_bye(&api);
    fputs("all done\n", stderr);
    return 0;
}
