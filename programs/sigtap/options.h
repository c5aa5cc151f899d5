// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// sigtap's capture configuration and the command line that fills it.

#include "vexa_api.h"

enum Protocol {
    PROTOCOL_MTP2 = 0,
    PROTOCOL_LAPD = 1,
    PROTOCOL_AAL0 = 2,
    PROTOCOL_AAL2 = 3,
    PROTOCOL_AAL5 = 4,
    PROTOCOL_RAW = 5,
};

enum Output_format {
    FORMAT_CLASSIC = 0,
    FORMAT_PCAPNG = 1,
};

enum Time_suffix {
    TIME_SUFFIX_NONE = 0,
    TIME_SUFFIX_UTC = 1,
    TIME_SUFFIX_LOCAL = 2,
};

constexpr int MAX_CHANNELS = 400;
constexpr int MAX_SPANS_IN_GROUP = 128;
constexpr int MAX_TIMESLOTS = 31;
constexpr int MAX_TIMESLOT_PIECES = 31;
constexpr int MAX_PIECE_LENGTH = 5;
constexpr int MAX_FILENAME_LENGTH = 50;
constexpr int MAX_SPAN_NAME_LENGTH = 16;  // "pcm" + name must fit a 20-byte resource name

// One monitored signalling channel. `span` points at the command-line argument.
struct Channel {
    const char *span;
    int timeslots[MAX_TIMESLOTS];
    int n_timeslots;
};

struct Capture_options {
    int monitor_20db;
    int skip_l1;
    int verbose;
    int rotate_packets;
    int rotate_seconds;
    int drop_fisu;
    int esnf;
    int vpi;
    int vci;
    int bandwidth;
    const char *unit_address;
    Channel channels[MAX_CHANNELS];
    int n_channels;
    Output_format format;
    Protocol protocol;
    int link_type;
    int to_stdout;
    int to_pipe;
    int stop_at_rotation;
    Time_suffix time_suffix;
    const char *filename;
};

// The run's configuration, filled once by process_arguments.
extern Capture_options options;

[[noreturn]] void usage(void);
void process_arguments(char **argv, int argc, Capture_options *options);
void parse_rotation(const char *text, Capture_options *options);
// Zero-fills the record and sets the defaults the options then change.
void set_default_options(Capture_options *options);
// Sets protocol and link type from a -p word; returns 0 if the word is none of them.
int set_protocol_word(const char *word, Capture_options *options);

int arguments_to_channels(int n, char **args, Channel *channels, int *count);
void argument_to_ts_array(const char *text, int *timeslots, int *count);
void check_for_overlapping_channels(const Channel *channels, int count);
// Stops the program when "pcm" and the name would not fit a 20-byte resource name.
void check_span_name_length(const char *span);
int is_sdh_name(const char *text);
int is_span_name(const char *text);
int is_filename_a_pipe(const char *name);
// Stops the program when the files of the run would open a device instead (Windows's
// reserved names): before anything is sent or created.
void check_output_file_name(const Capture_options *options);
void print_channels(const Channel *channels, int count);
