// SPDX-License-Identifier: BSD-2-Clause
// pcapsend (also built as pcapfeed, its earlier name): transmits the MTP-2 signal
// units of a pcapng capture on one timeslot of a Vexa unit. The build names the
// program (REPLAY_PROGRAM).

#include "build_info.h"
#include "pcapng_reader.h"
#include "platform.h"
#include "replay_options.h"
#include "replay_plan.h"
#include "transmitter.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

[[noreturn]] static void usage(void)
{
    const char *name = REPLAY_PROGRAM;
    fprintf(stderr, "%s: %s build_hostname: %s\n\n", name, git_head, build_hostname);
    fprintf(stderr, "%s [-vf] <VEXA-IP> <pcap-filename> <span> <timeslot>\n\n", name);
    fputs("Transmit SS7 packets on the specified timeslot.\n"
          "\n"
          "-v: print the API commands and responses (verbose)\n"
          "-f: assume the PCap file doesn't include the FCS (CRC)\n"
          "-t: send each MSU when the capture's timestamps say, from the first one sent\n"
          "-x FACTOR: with -t, the capture's gaps divided by FACTOR (2 is twice as fast)\n"
          "-r RATE: send RATE MSUs a second instead of the capture's timing\n"
          "-L COUNT: send the selection COUNT times (0: until interrupted)\n"
          "-i FIRST-LAST: send only the packets numbered FIRST to LAST (from 1, as\n"
          "    Wireshark numbers them; either may be left out)\n"
          "with -t, -x, -r, -L or -i a line on the error stream ends the replay: the MSUs\n"
          "    sent, the units skipped by kind, the time taken and the rate\n"
          "<VEXA-IP> is the VEXA's IP address or hostname\n"
          "<pcap-filename> is the name of a PCAP-NG file with SS7 packets\n"
          "<span> is the E1/T1 interface, e.g. '1A'\n"
          "<timeslot> is the timeslot, 1--31\n"
          "Typical use:\n",
          stderr);
    fprintf(stderr, "./%s 172.16.1.10 isup.pcap 1A 16\n", name);
    fprintf(stderr, "./%s -t -x 2 -L 0 172.16.1.10 isup.pcap 1A 16\n", name);
    exit(-1);
}

// A value or combination of options refused before the unit is touched.
[[noreturn]] static void refuse(const char *why)
{
    fprintf(stderr, "%s: %s\n", REPLAY_PROGRAM, why);
    exit(-1);
}

int main(int argc, char **argv)
{
    // Only the character after the '-' counts: -vf is -v, -verbose is -v too.
    Replay_command_line line;
    Replay_parse_result parsed = parse_replay_command_line(argc, argv, &line);
    if (parsed == REPLAY_USAGE)
        usage();
    if (parsed == REPLAY_REFUSED)
        refuse(line.refusal);
    no_fcs = line.no_fcs;
    int first = line.first_operand;
    const char *address = argv[first], *capture = argv[first + 1], *span = argv[first + 2];

    win32_specific_startup();
    // A timed, chosen or repeated replay reads its capture before the unit is touched.
    Replay_plan plan;
    char refusal[300];
    if (!plan_replay(capture, line.options, &plan, refusal, sizeof refusal))
        refuse(refusal);
    VEXA_api api;
    if (vexa_connect(&api, address, line.verbose) != 0)
        die("Unable to connect to the VEXA. Giving up.");
    int timeslot = checked_atoi(argv[first + 3]);
    int data_socket = setup_transmitter(&api, span, timeslot);
    // The capture is opened only once the unit has connected back.
    open_pcap_file(capture);
    // With the new options Ctrl-C ends the replay with its summary (-L 0 runs until it).
    if (line.options.any && platform_catch_termination() != 0)
        die("Unable to catch the end of the replay. Giving up.");
    copy_packets(data_socket, capture, line.options, plan);
    return 0;
}
