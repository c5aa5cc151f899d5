// SPDX-License-Identifier: BSD-2-Clause
// The replay's plan and due times (see replay_plan.h).

#include "replay_plan.h"

#include "pcapng_reader.h"
#include "platform.h"
#include "transmitter.h"

#include <cstdio>

constexpr long double NS_PER_SECOND = 1e9L;

// A time in nanoseconds, kept well inside 64 bits so that the start can be added.
static int64_t clamped(long double ns)
{
    constexpr long double bound = static_cast<long double>(INT64_MAX / 4);
    if (ns > bound)
        return INT64_MAX / 4;
    if (ns < -bound)
        return -(INT64_MAX / 4);
    return static_cast<int64_t>(ns);
}

bool plan_msu(Replay_plan *plan, const Replay_options &options, int64_t timestamp_ns,
              uint64_t number, char *refusal, size_t size)
{
    if (plan->msus++ == 0) {
        plan->first_ns = plan->latest_ns = timestamp_ns;
        plan->latest_number = number;
        return true;
    }
    if (timestamp_ns <= plan->latest_ns)
        return true;  // due at once: no wait before it
    long double wait = static_cast<long double>(timestamp_ns - plan->latest_ns) / options.speed;
    if (options.timed && wait > static_cast<long double>(LONGEST_WAIT_NS)) {
        snprintf(refusal, size,
                 "packet %llu comes %.10Lg seconds after packet %llu%s: a replay with -t waits at "
                 "most a day (%lld seconds) between two MSUs",
                 static_cast<unsigned long long>(number), wait / NS_PER_SECOND,
                 static_cast<unsigned long long>(plan->latest_number),
                 options.speed_given ? " (after -x)" : "",
                 static_cast<long long>(LONGEST_WAIT_NS / 1000000000));
        return false;
    }
    plan->latest_ns = timestamp_ns;
    plan->latest_number = number;
    return true;
}

bool finish_plan(Replay_plan *plan, const Replay_options &options, uint64_t packets, char *refusal,
                 size_t size)
{
    plan->packets = packets;
    if (options.range_given && (options.first > packets || options.last > packets)) {
        char range[60];
        if (options.last == 0)
            snprintf(range, sizeof range, "%llu-", static_cast<unsigned long long>(options.first));
        else
            snprintf(range, sizeof range, "%llu-%llu",
                     static_cast<unsigned long long>(options.first),
                     static_cast<unsigned long long>(options.last));
        snprintf(refusal, size, "-i %s reaches past the end of the capture, which holds %llu %s",
                 range, static_cast<unsigned long long>(packets),
                 packets == 1 ? "packet" : "packets");
        return false;
    }
    if (plan->msus >= 2) {
        int64_t span = plan->latest_ns - plan->first_ns;
        plan->period_ns = span + span / static_cast<int64_t>(plan->msus - 1);
    }
    return true;
}

// The first reading of the capture.
static bool read_plan(const Replay_options &options, Replay_plan *plan, char *refusal, size_t size)
{
    Pcap_unit units[64];
    int count;
    while ((count = next_pcap_units(units, 64)) > 0) {
        for (int i = 0; i < count; i++) {
            const Pcap_unit &unit = units[i];
            bool selected =
                unit.number >= options.first && (options.last == 0 || unit.number <= options.last);
            if (selected && unit_kind(unit) == UNIT_MSU &&
                !plan_msu(plan, options, pcap_unit_time_ns(unit), unit.number, refusal, size))
                return false;
        }
    }
    return finish_plan(plan, options, pcap_packets_seen(), refusal, size);
}

bool plan_replay(const char *capture, const Replay_options &options, Replay_plan *plan,
                 char *refusal, size_t size)
{
    bool reads_first = options.timed || options.range_given;
    if (!reads_first && options.loops == 1)
        return true;
    // A name that is not there is reported as the reader reports it.
    if (platform_regular_file(capture) == 0) {
        snprintf(refusal, size,
                 "%s is no regular file: -t, -i and -L (other than 1) read the capture more "
                 "than once",
                 capture);
        return false;
    }
    if (!reads_first)
        return true;
    int quiet = pcap_quiet;
    pcap_quiet = 1;
    open_pcap_file(capture);
    bool planned = read_plan(options, plan, refusal, size);
    close_pcap_file();
    pcap_quiet = quiet;
    return planned;
}

int64_t due_after_start(const Replay_options &options, const Replay_plan &plan, uint64_t sent,
                        uint64_t loop, int64_t timestamp_ns)
{
    if (options.rate > 0)
        return clamped(static_cast<long double>(sent) * NS_PER_SECOND / options.rate);
    long double capture_time = static_cast<long double>(timestamp_ns) -
                               static_cast<long double>(plan.first_ns) +
                               static_cast<long double>(loop) * plan.period_ns;
    return clamped(capture_time / options.speed);
}
