// SPDX-License-Identifier: BSD-2-Clause
// The capture's counts, its status line and its closing line.

#define VEXA_SOURCE_FILE "sigtap"
#include "capture_status.h"

#include "progress.h"
#include "vexa_api.h"

#include <cinttypes>

namespace {

constexpr int STATUS_INTERVAL_MS = 1000;

struct Capture_status {
    uint64_t packets;
    uint64_t files;
    uint64_t packets_drawn;  // the count when the line was last drawn
    double drawn_at;         // progress_elapsed() then
};

Capture_status status;

const char *plural(uint64_t count)
{
    return count == 1 ? "" : "s";
}

void draw_status(void)
{
    double now = progress_elapsed();
    double seconds = now - status.drawn_at;
    double rate =
        seconds > 0 ? static_cast<double>(status.packets - status.packets_drawn) / seconds : 0;
    progress_draw("%" PRIu64 " packet%s captured, %" PRIu64 " file%s written, %.0f packets/s",
                  status.packets, plural(status.packets), status.files, plural(status.files), rate);
    status.packets_drawn = status.packets;
    status.drawn_at = now;
}

}  // namespace

void capture_status_start(void)
{
    progress_start();
}

void capture_status_packets(int packets)
{
    if (packets > 0)
        status.packets += static_cast<uint64_t>(packets);
    if (progress_due(STATUS_INTERVAL_MS))
        draw_status();
}

void capture_status_file(void)
{
    status.files++;
}

void capture_status_end(void)
{
    vexa_print(stderr, "%" PRIu64 " packet%s captured, %" PRIu64 " file%s written\n",
               status.packets, plural(status.packets), status.files, plural(status.files));
}
