// SPDX-License-Identifier: BSD-2-Clause
// Fuzz target for the replay's pcapng reader: a capture file read packet by packet to
// its end, once unit by unit into a buffer and once as the transmitter reads it (units
// where they lie, several at a time, each with the bytes it may read past its data),
// and both readings must hand out the same units and stop at the same place. The
// first input byte says whether its MTP-2 packets carry no FCS (bit 0) and how many
// units the second reading asks for at once (the other bits); the rest is the file,
// given to the reader as /proc/self/fd/N of a memory file. Every error the reader finds
// ends in die, the defined answer (stops.h).
#include "pcapng_reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/stops.h"

constexpr size_t max_file = 256 * 1024;

static int memory_file = -1;
static char path[64];

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_stops_init();
    memory_file = memfd_create("capture", 0);
    if (memory_file < 0)
        abort();
    snprintf(path, sizeof path, "/proc/self/fd/%d", memory_file);
    return 0;
}

// The units of the file, one after the other (each its length and its bytes), and
// whether the reading ended through a stop.
static std::string read_all(bool in_place, int room, bool *stopped)
{
    std::string out;
    *stopped = !fuzz_run([&] {
        open_pcap_file(path);
        if (!in_place) {
            uint8_t unit[PCAP_PACKET_BUFFER];
            int n;
            while ((n = read_packet_from_pcap(unit)) != PCAP_END)
                out += std::to_string(n) + ":" + std::string(unit, unit + n);
            return;
        }
        Pcap_unit units[64];
        int count;
        while ((count = next_pcap_units(units, room)) > 0) {
            for (int i = 0; i < count; i++) {
                const Pcap_unit &u = units[i];
                if (u.header_length < 0 || u.header_length > 3 || u.length < u.header_length ||
                    u.length - u.header_length > u.captured)
                    abort();
                volatile uint8_t last = u.data[u.captured + PCAP_UNIT_SLACK - 1];
                (void)last;
                out += std::to_string(u.length) + ":" +
                       std::string(u.header, u.header + u.header_length) +
                       std::string(u.data, u.data + (u.length - u.header_length));
            }
        }
    });
    close_pcap_file();
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > max_file)
        return 0;
    if (ftruncate(memory_file, 0) != 0 ||
        pwrite(memory_file, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1))
        abort();
    no_fcs = data[0] & 1;
    bool stopped_one, stopped_other;
    std::string one = read_all(false, 1, &stopped_one);
    std::string other = read_all(true, 1 + (data[0] >> 1) % 64, &stopped_other);
    if (one != other || stopped_one != stopped_other)
        abort();
    return 0;
}
