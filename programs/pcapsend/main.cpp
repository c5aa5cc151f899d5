// SPDX-License-Identifier: BSD-2-Clause
// pcapsend (also built as pcapfeed, its earlier name): transmits the MTP-2 signal
// units of a pcapng capture on one timeslot of a Vexa unit. The build names the
// program (REPLAY_PROGRAM).

#include "build_info.h"
#include "pcapng_reader.h"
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
          "<VEXA-IP> is the VEXA's IP address or hostname\n"
          "<pcap-filename> is the name of a PCAP-NG file with SS7 packets\n"
          "<span> is the E1/T1 interface, e.g. '1A'\n"
          "<timeslot> is the timeslot, 1--31\n"
          "Typical use:\n",
          stderr);
    fprintf(stderr, "./%s 172.16.1.10 isup.pcap 1A 16\n", name);
    exit(-1);
}

int main(int argc, char **argv)
{
    int verbose = 0;
    // Only the character after the '-' counts: -vf is -v, -verbose is -v too.
    const VEXA_option options[] = {{'f', &no_fcs, VEXA_FLAG}, {'v', &verbose, VEXA_FLAG}};
    int first = vexa_read_options(argc, argv, options, std::size(options), VEXA_FIRST_LETTER);
    if (first < 0 || argc - first != 4)
        usage();
    const char *address = argv[first], *capture = argv[first + 1], *span = argv[first + 2];

    win32_specific_startup();
    VEXA_api api;
    if (vexa_connect(&api, address, verbose) != 0)
        die("Unable to connect to the VEXA. Giving up.");
    int timeslot = checked_atoi(argv[first + 3]);
    int data_socket = setup_transmitter(&api, span, timeslot);
    // The capture is opened only once the unit has connected back.
    open_pcap_file(capture);
    copy_packets(data_socket);
    return 0;
}
