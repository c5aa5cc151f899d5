// SPDX-License-Identifier: BSD-2-Clause
// sigtap's option scanning and usage text.

#define VEXA_SOURCE_FILE "sigtap"
#include "options.h"

#include "build_info.h"
#include "fuzz_hooks.h"
#include "scan_number.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

Capture_options options;

static const char usage_text[] =
    "sigtap git_head: %s build_hostname: %s\n"
    "\n"
    "sigtap <options> <VEXA-IP> <channels> [<channels>...] <filename>\n"
    "\n"
    "Save decoded signal units to a file in libpcap format, suitable for\n"
    "examining with wireshark, tshark or other network analyser software.\n"
    "\n"
    "<options>: [-a vpi:vci] [-c] [-f <option>] [-l] [-m] [-n <rotation>]\n"
    "           [-p mtp2|lapd|aal0|aal2|aal5|raw] [-s] [-v]\n"
    "\n"
    "-a <vpi:vci>: the ATM VPI and VCI (used together with -p aal5)\n"
    "-b 56|48 bandwidth, in kbit/s (used for ANSI/NTT subrate MTP-2)\n"
    "-c: save in the classic Pcap format (default is the newer Pcap-NG)\n"
    "-f fisu=no: remove all MTP-2 FISUs\n"
    "-f esnf=yes: use MTP-2 extended sequence numbers\n"
    "-l skip layer 1 setup; assume it is already done\n"
    "-m: tells the VEXA that you are using a -20dB monitor point\n"
    "-n <packets:c>: rotate the output file after <c> packets\n"
    "-n <duration:s>: rotate the output file after <s> seconds\n"
    "-p mtp2|lapd|aal0|aal2|aal5|raw: select the signalling protocol\n"
    "-s: stop capturing (terminate) instead of rotating files\n"
    "-t utc=yes: append the UTC time to the filename\n"
    "-t utc=no: append the local time to the filename\n"
    "-v: print API commands and responses (verbose)\n"
    "\n"
    "<VEXA-IP> is the VEXA's IP address or hostname\n"
    "<channels> for E1/T1 interfaces is a list of spans and timeslots:\n"
    "  <span> [<span>...] <timeslot> [<timeslot>...]\n"
    "<span> is the name of a span, e.g. '1A'\n"
    "<timeslot> is a timeslot number, from 1 to 31\n"
    "  e.g. 1A 2A 1 2 3 monitors timeslots 1, 2 and 3 on span 1A and 2A.\n"
    "  e.g. 1A 1 2A 2 3A 3 4 monitors timeslot 1 on 1A, 2 on 2A and 3 and 4 on 3A.\n"
    "<channels> can also be a range of timeslots (for Nx64kbit/s signalling):\n"
    "  <span> <timeslot>-<timeslot>[,<timeslot>-<timeslot>]\n"
    "  e.g. 1A 1-31 monitors one 1980kbit/s channel on timeslots 1-31\n"
    "  e.g. 1A 1-15,17-31 monitors one 1920kbit/s channel\n"
    "  e.g. 1A 1-4 1B 1-4 monitors two 256kbit/s channels\n"
    "\n"
    "<channels> for SDH VC-4 or VC-3 is the name of a high-order-path:\n"
    "  e.g. sdh1:hop1_1 monitors the first VC-4 or VC-3 on sdh1\n"
    "\n"
    "<filename> can be -, which means standard output.\n"
    "\n"
    "Examples (on hardware with electrical E1/T1 ports):\n"
    "./sigtap 172.16.1.10 1A 2A 16 isup_capture.pcapng\n"
    "./sigtap -p lapd 172.16.1.10 1A 2A 16 lapd_capture.pcapng\n"
    "./sigtap -p raw  172.16.1.10 1A 2A 16 raw_capture.pcapng\n"
    "./sigtap 172.16.1.10 1A 2A 3A 4A 1 2 3 4 isup_capture.pcapng\n"
    "./sigtap 172.16.1.10 1A 2A 16 1B 5 6 7 8 capture.pcapng\n"
    "./sigtap 172.16.1.10 1A 1-31 mtp2_annex_a.pcapng\n"
    "./sigtap -f esnf=yes 172.16.1.10 1A 1-31 mtp2_annex_a_esnf.pcapng\n"
    "./sigtap -m 172.16.1.10 1A 2A 16 isup_capture.pcapng\n"
    "./sigtap -m -n packets:1000 172.16.1.10 1A 2A 16 isup_capture.pcapng\n"
    "./sigtap -m -n duration:60 172.16.1.10 1A 2A 16 isup_capture.pcapng\n"
    "./sigtap -c 172.16.1.10 1A 2A 16 - | tshark -V -i - \n"
    "./sigtap -c 172.16.1.10 1A 2A 16 - | wireshark -k -i - \n"
    "./sigtap -c 172.16.1.10 1A 2A 16 \\\\.\\pipe\\isup_capture.1\n"
    "\n"
    "Example (E1 carried in a VC-12, usually optical):\n"
    "./sigtap 172.16.1.10 pcm55 16 isup_capture.pcapng\n"
    "\n"
    "Example (ATM AAL5 in a VC-4 on SDH):\n"
    "./sigtap -p aal5 -a 0:5 172.16.1.10 sdh1:hop1_1 aal5_capture.pcapng\n"
    "\n"
    "Example (ATM AAL2 on an E1):\n"
    "./sigtap -p aal2 -a 0:7 172.16.1.10 1A 1-15,17-31 aal2_capture.pcapng\n"
    "\n"
    "Example (ATM AAL0 on an E1):\n"
    "./sigtap -p aal0 172.16.1.10 1A 1-15,17-31 aal0_capture.pcapng\n"
    "\n";

void usage(void)
{
    fprintf(stderr, usage_text, git_head, build_hostname);
    FUZZ_STOP();
    exit(-1);
}

void parse_rotation(const char *text, Capture_options *options)
{
    int value;
    if (scan_prefixed_int(text, "packets:", &value) || scan_prefixed_int(text, "", &value))
        options->rotate_packets = value;
    else if (scan_prefixed_int(text, "duration:", &value))
        options->rotate_seconds = value;
    else
        usage();
}

int set_protocol_word(const char *word, Capture_options *options)
{
    static const struct {
        const char *word;
        Protocol protocol;
        int link_type;
    } protocols[] = {
        {"mtp2", PROTOCOL_MTP2, 140}, {"lapd", PROTOCOL_LAPD, 203}, {"aal0", PROTOCOL_AAL0, 0},
        {"aal2", PROTOCOL_AAL2, 244}, {"aal5", PROTOCOL_AAL5, 123}, {"raw", PROTOCOL_RAW, 147},
    };
    for (const auto &p : protocols) {
        if (strcmp(word, p.word) == 0) {
            options->protocol = p.protocol;
            options->link_type = p.link_type;
            return 1;
        }
    }
    return 0;
}

static void set_time_suffix(const char *value, Capture_options *options)
{
    if (strcmp(value, "utc=yes") == 0)
        options->time_suffix = TIME_SUFFIX_UTC;
    else if (strcmp(value, "utc=no") == 0)
        options->time_suffix = TIME_SUFFIX_LOCAL;
    else
        usage();
}

// Applies an option that takes a value.
static void apply_valued_option(char letter, const char *value, Capture_options *options)
{
    switch (letter) {
    case 'a': {
        const char *rest = value;
        if (!scan_int(&rest, &options->vpi) || *rest++ != ':' || !scan_int(&rest, &options->vci))
            usage();
        break;
    }
    case 'b':
        if (!scan_prefixed_int(value, "", &options->bandwidth))
            usage();
        break;
    case 'f':
        if (strcmp(value, "fisu=no") == 0)
            options->drop_fisu = 1;
        else if (strcmp(value, "esnf=yes") == 0)
            options->esnf = 1;
        break;
    case 'n': parse_rotation(value, options); break;
    case 'p':
        if (!set_protocol_word(value, options))
            usage();
        break;
    case 't': set_time_suffix(value, options); break;
    }
}

// Applies an option without a value; returns 0 if the letter is not one.
static int apply_flag_option(char letter, Capture_options *options)
{
    switch (letter) {
    case 'c': options->format = FORMAT_CLASSIC; return 1;
    case 'l': options->skip_l1 = 1; return 1;
    case 'm': options->monitor_20db = 1; return 1;
    case 's': options->stop_at_rotation = 1; return 1;
    case 'v': options->verbose = 1; return 1;
    }
    return 0;
}

// Scans the options; returns the index of the first argument that is not one.
static int scan_options(char **argv, int argc, Capture_options *options)
{
    int i = 1;
    while (i < argc && argv[i][0] == '-') {
        char letter = argv[i][1];  // "-abc" counts as "-a"
        if (letter != '\0' && strchr("abfnpt", letter)) {
            if (i + 1 >= argc)
                usage();
            apply_valued_option(letter, argv[i + 1], options);
            i += 2;
        } else if (letter != '\0' && apply_flag_option(letter, options)) {
            i += 1;
        } else {
            usage();
        }
    }
    return i;
}

void set_default_options(Capture_options *options)
{
    memset(options, 0, sizeof *options);
    options->format = FORMAT_PCAPNG;
    options->protocol = PROTOCOL_MTP2;
    options->link_type = 140;
    options->bandwidth = 64;
}

void process_arguments(char **argv, int argc, Capture_options *options)
{
    set_default_options(options);

    int first = scan_options(argv, argc, options);
    if (argc - first < 3)
        usage();
    options->unit_address = argv[first];
    int filename_index = arguments_to_channels(argc - first - 1, argv + first + 1,
                                               options->channels, &options->n_channels);
    if (options->n_channels == 0)
        die("No timeslots given (or, perhaps, no output filename given).");
    print_channels(options->channels, options->n_channels);

    options->filename = argv[first + 1 + filename_index];
    if (strlen(options->filename) > MAX_FILENAME_LENGTH)
        die("output filename is ridiculously long");
    options->to_stdout = strcmp(options->filename, "-") == 0;
    options->to_pipe = is_filename_a_pipe(options->filename);
    check_output_file_name(options);
}
