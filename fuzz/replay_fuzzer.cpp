// Fuzz target for the replay's pcapng reader: a capture file read packet by packet to
// its end. The first input byte says whether its MTP-2 packets carry no FCS (bit 0);
// the rest is the file, given to the reader as /proc/self/fd/N of a memory file. Every
// error the reader finds ends in die, the defined answer (stops.h).
#include "pcapng_reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > max_file)
        return 0;
    if (ftruncate(memory_file, 0) != 0 ||
        pwrite(memory_file, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1))
        abort();
    no_fcs = data[0] & 1;
    fuzz_run([] {
        open_pcap_file(path);
        uint8_t unit[PCAP_PACKET_BUFFER];
        while (read_packet_from_pcap(unit) != PCAP_END) {
        }
    });
    close_pcap_file();
    return 0;
}
