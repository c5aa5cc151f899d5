// SPDX-License-Identifier: BSD-2-Clause
// The tone detector job: a DTMF detector listening to its timeslot, which reports each
// digit to the job's owner as a tone event once the digit has ended.

#include <algorithm>
#include <chrono>

#include "unit/events.h"
#include "protocol/dtmf.h"
#include "line/runners.h"

namespace {

using Clock = std::chrono::steady_clock;

// A timeslot nothing has been written to for this long is silent: a digit still
// being heard has ended.
constexpr auto quiet_after = std::chrono::milliseconds(100);
const std::vector<uint8_t> silence(800, 0xD5);  // 100 ms of A-law silence

void report(Line_job_context &c, std::vector<Dtmf_digit> &ended)
{
    for (const Dtmf_digit &d : ended)
        c.hooks.send_event(c.job.owner, event_tone(std::string(1, d.digit), d.duration_ms));
    ended.clear();
}

}  // namespace

void run_tone_detector(Line_job_context &c)
{
    if (c.job.sources.empty())
        return;
    Line_hub &hub = c.hub;
    auto tap = line_listen(hub, c.job.sources[0].line);
    Dtmf_detector detector;
    std::vector<Line_item> items;
    std::vector<Dtmf_digit> ended;
    auto last_heard = Clock::now();
    bool quiet = true;
    while (!c.stop) {
        items.clear();
        line_take(*tap, items);
        if (items.empty()) {
            // Wait for the line; while a digit may still sound, at most until the
            // timeslot counts as quiet.
            int wait_ms = -1;
            if (!quiet) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(last_heard + quiet_after -
                                                                         Clock::now());
                wait_ms = int(std::max<int64_t>(left.count(), 0)) + 1;
            }
            line_job_wait(c, false, tap.get(), wait_ms);
            line_take(*tap, items);
        }
        for (const Line_item &item : items) {
            if (item.frame)
                continue;
            dtmf_feed(detector, item.bytes.data(), item.bytes.size(), ended);
            last_heard = Clock::now();
            quiet = false;
        }
        if (!quiet && Clock::now() - last_heard > quiet_after) {
            dtmf_feed(detector, silence.data(), silence.size(), ended);
            quiet = true;
        }
        report(c, ended);
    }
    line_unlisten(hub, tap);
}
