// The machine's limit for sigtap's data path: starts one MTP-2 monitor on a unit and
// copies the unit's signal-unit stream to a file unchanged, in large reads and writes,
// until a given number of units has arrived.
//
//   plain_copy <unit-address> <units> <file>

#define VEXA_SOURCE_FILE "plain_copy"
#include "platform.h"
#include "vexa_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: plain_copy <unit-address> <units> <file>\n");
        return 2;
    }
    long long wanted = atoll(argv[2]);
    win32_specific_startup();
    VEXA_api api;
    if (vexa_connect(&api, argv[1], 0) != 0)
        die("Unable to connect to the VEXA. Giving up.");
    api.event_handler = vexa_silent_event_handler;
    int port;
    int listener = vexa_make_listen_socket(&port);
    int timeslot = 16;
    char job_id[20];
    if (vexa_new_mtp2_monitor(&api, 0, "1A", &timeslot, 1, job_id, api.my_ip, port) != 0)
        die("Setting up MTP2 monitoring failed.");
    int data = vexa_wait_for_accept(&api, listener);
    platform_handle out = platform_create_file(argv[3]);
    if (out == PLATFORM_NO_HANDLE)
        die("unable to open the output file");

    // Count units by walking their length fields across reads, so that the copy stops
    // exactly where sigtap would.
    std::vector<unsigned char> buffer(256 * 1024);
    long long units = 0;
    long long skip = 0;          // bytes of the current unit still to come
    int half = -1;               // first byte of a length split across reads
    while (units < wanted) {
        long got = platform_recv(data, buffer.data(), buffer.size());
        if (got <= 0)
            die("data connection closed");
        long at = 0;
        while (at < got && units < wanted) {
            if (skip > 0) {
                long n = skip < got - at ? static_cast<long>(skip) : got - at;
                skip -= n;
                at += n;
                if (skip == 0)
                    units++;
            } else if (half >= 0) {
                skip = (half << 8) | buffer[at++];
                half = -1;
                if (skip == 0)
                    units++;
            } else if (at + 1 < got) {
                skip = (buffer[at] << 8) | buffer[at + 1];
                at += 2;
                if (skip == 0)
                    units++;
            } else {
                half = buffer[at++];
            }
        }
        platform_piece piece = {buffer.data(), static_cast<size_t>(at)};
        if (platform_write_pieces(out, &piece, 1) != 0)
            die("write failed");
    }
    platform_close(out);
    return 0;
}
