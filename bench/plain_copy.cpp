// SPDX-License-Identifier: BSD-2-Clause
// The machine's limits for sigtap's data path: starts one monitor on a unit and takes
// in the unit's signal-unit stream in large reads until a given number of units has
// arrived.
//
//   plain_copy [-p PROTOCOL] [--fat pcapng|classic [--c-walk] | --drop] <unit-address>
//              <units> <file>
//
// Every copy walks the units' length fields in one tight loop per read, over the whole
// units buffered (the rest of a unit cut by the read moves to the front of the buffer
// for the next read, as in sigtap), and stops exactly where sigtap would. The plain copy
// writes the units walked unchanged, in one write per read; it shows what the machine
// moves, and its file is a recording of the stream. With --fat it is fatcopy: for each
// read it writes as many bytes as sigtap's file would take for the units in it (record
// header and padded packet of the protocol's conversion, and nothing for a unit shorter
// than its protocol's header), gathered from one buffer, with no per-unit work beyond
// the walk; it is the floor of sigtap's data path. --c-walk makes the same copy walk
// with the reference loop in plain C (c_walk.c): the floor must be as fast. PROTOCOL
// (mtp2, lapd, aal0, aal2, aal5, raw; mtp2 if not given) chooses the monitoring job and
// fatcopy's conversion sizes. With --drop it reads until the unit closes the connection
// and writes nothing, walks nothing: what the unit's side reaches on its own (the file
// is still created, empty).

#define VEXA_SOURCE_FILE "plain_copy"
#include "platform.h"
#include "vexa_api.h"

#include "c_walk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

enum class Fat { none, pcapng, classic, drop };

struct Protocol_sizes {
    const char *name;
    int header;  // shortest unit that becomes a packet
    int change;  // packet length minus unit length
};

const Protocol_sizes protocols[] = {
    {"mtp2", 10, -10}, {"lapd", 12, -12}, {"aal0", 10, -10},
    {"aal2", 17, 10},  {"aal5", 22, -18}, {"raw", 10, -10},
};

[[noreturn]] void usage()
{
    fprintf(stderr, "usage: plain_copy [-p mtp2|lapd|aal0|aal2|aal5|raw] "
                    "[--fat pcapng|classic [--c-walk] | --drop] <unit-address> <units> "
                    "<file>\n");
    exit(2);
}

void start_monitor(VEXA_api *api, const char *protocol, int port)
{
    int timeslot = 16;
    char job_id[20];
    int result;
    if (strcmp(protocol, "mtp2") == 0)
        result = vexa_new_mtp2_monitor(api, 0, "1A", &timeslot, 1, job_id, api->my_ip, port);
    else if (strcmp(protocol, "lapd") == 0)
        result = vexa_new_lapd_monitor(api, 0, "1A", timeslot, job_id, api->my_ip, port);
    else if (strcmp(protocol, "aal0") == 0)
        result = vexa_new_atm_aal0_monitor(api, 0, "1A", &timeslot, 1, job_id, api->my_ip, port);
    else if (strcmp(protocol, "aal2") == 0)
        result =
            vexa_new_atm_aal2_monitor(api, 0, "1A", &timeslot, 1, 0, 5, job_id, api->my_ip, port);
    else if (strcmp(protocol, "aal5") == 0)
        result =
            vexa_new_atm_aal5_monitor(api, 0, "1A", &timeslot, 1, 0, 5, job_id, api->my_ip, port);
    else
        result = vexa_new_raw_monitor(api, 0, "1A", timeslot, job_id, api->my_ip, port);
    if (result != 0)
        die("Setting up the monitor failed.");
}

// The bytes sigtap's file takes for a unit of each possible stream length.
std::vector<unsigned> record_sizes(const Protocol_sizes &p, Fat fat)
{
    std::vector<unsigned> sizes(65536, 0);
    for (int length = p.header; length < 65536; length++) {
        unsigned packet = static_cast<unsigned>(length + p.change);
        sizes[length] = fat == Fat::pcapng ? 32 + ((packet + 3) & ~3u) : 16 + packet;
    }
    return sizes;
}

struct Walked {
    size_t bytes;
    long long units;
    size_t fat_bytes;
};

// The floor's walk: at most `most` whole units at the start of [from, from + size).
Walked walk_units(const unsigned char *from, size_t size, const unsigned *sizes, long long most)
{
    const unsigned char *p = from;
    const unsigned char *const end = from + size;
    size_t fat_bytes = 0;
    long long units = 0;
    while (units < most && end - p >= 2) {
        size_t length = (static_cast<size_t>(p[0]) << 8) | p[1];
        if (static_cast<size_t>(end - p) < 2 + length)
            break;
        fat_bytes += sizes[length];
        p += 2 + length;
        units++;
    }
    return {static_cast<size_t>(p - from), units, fat_bytes};
}

}  // namespace

int main(int argc, char **argv)
{
    const char *protocol = "mtp2";
    Fat fat = Fat::none;
    bool c_walk_wanted = false;
    int at_arg = 1;
    while (at_arg + 1 < argc && argv[at_arg][0] == '-') {
        if (strcmp(argv[at_arg], "--drop") == 0) {
            fat = Fat::drop;
            at_arg++;
            continue;
        }
        if (strcmp(argv[at_arg], "--c-walk") == 0) {
            c_walk_wanted = true;
            at_arg++;
            continue;
        }
        if (strcmp(argv[at_arg], "-p") == 0)
            protocol = argv[at_arg + 1];
        else if (strcmp(argv[at_arg], "--fat") == 0 && strcmp(argv[at_arg + 1], "pcapng") == 0)
            fat = Fat::pcapng;
        else if (strcmp(argv[at_arg], "--fat") == 0 && strcmp(argv[at_arg + 1], "classic") == 0)
            fat = Fat::classic;
        else
            usage();
        at_arg += 2;
    }
    if (argc - at_arg != 3 || (c_walk_wanted && (fat == Fat::none || fat == Fat::drop)))
        usage();
    const Protocol_sizes *sizes_of = nullptr;
    for (const Protocol_sizes &p : protocols)
        if (strcmp(p.name, protocol) == 0)
            sizes_of = &p;
    if (sizes_of == nullptr)
        usage();
    long long wanted = atoll(argv[at_arg + 1]);
    std::vector<unsigned> sizes = record_sizes(*sizes_of, fat);

    win32_specific_startup();
    VEXA_api api;
    if (vexa_connect(&api, argv[at_arg], 0) != 0)
        die("Unable to connect to the VEXA. Giving up.");
    api.event_handler = vexa_silent_event_handler;
    int port;
    int listener = vexa_make_listen_socket(&port);
    start_monitor(&api, protocol, port);
    int data = vexa_wait_for_accept(&api, listener);
    platform_handle out = platform_create_file(argv[at_arg + 2]);
    if (out == PLATFORM_NO_HANDLE)
        die("unable to open the output file");

    if (fat == Fat::drop) {
        std::vector<unsigned char> scrap(256 * 1024);
        while (platform_recv(data, scrap.data(), scrap.size()) > 0) {
        }
        platform_close(out);
        return 0;
    }

    std::vector<unsigned char> buffer(256 * 1024);
    size_t buffered = 0;  // the start of a unit cut by the last read
    // fatcopy's output: every piece of a write points into this one buffer.
    std::vector<unsigned char> fat_buffer(256 * 1024, 0x5A);
    std::vector<platform_piece> pieces;
    long long units = 0;
    while (units < wanted) {
        long got = platform_recv(data, buffer.data() + buffered, buffer.size() - buffered);
        if (got <= 0)
            die("data connection closed");
        buffered += static_cast<size_t>(got);
        Walked walked;
        if (c_walk_wanted)
            walked.bytes = c_walk(buffer.data(), buffered, sizes.data(), wanted - units,
                                  &walked.units, &walked.fat_bytes);
        else
            walked = walk_units(buffer.data(), buffered, sizes.data(), wanted - units);
        units += walked.units;
        pieces.clear();
        if (fat == Fat::none) {
            pieces.push_back({buffer.data(), walked.bytes});
        } else {
            for (size_t left = walked.fat_bytes; left > 0;) {
                size_t n = left < fat_buffer.size() ? left : fat_buffer.size();
                pieces.push_back({fat_buffer.data(), n});
                left -= n;
            }
        }
        if (walked.bytes > 0 && !pieces.empty() &&
            platform_write_pieces(out, pieces.data(), static_cast<int>(pieces.size())) != 0)
            die("write failed");
        memmove(buffer.data(), buffer.data() + walked.bytes, buffered - walked.bytes);
        buffered -= walked.bytes;
    }
    platform_close(out);
    return 0;
}
