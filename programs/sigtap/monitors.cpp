// SPDX-License-Identifier: BSD-2-Clause
// One monitoring job per channel, all sending to sigtap's one data port. The unit
// connects back to the client's own address as it sees it (my_ip).

#define VEXA_SOURCE_FILE "sigtap"
#include "setup.h"

void monitor_mtp2(VEXA_api *api, const Channel *channel, int tag, int port)
{
    VEXA_attribute extra[2];
    int count = 0;
    if (options.drop_fisu)
        extra[count++] = {(char *)"fisu", (char *)"no"};
    if (options.esnf)
        extra[count++] = {(char *)"esnf", (char *)"yes"};
    char job_id[20];
    if (vexa_new_mtp2_monitor_opt(api, tag, channel->span, channel->timeslots,
                                  channel->n_timeslots, options.bandwidth, job_id, api->my_ip,
                                  port, extra, count) != 0)
        die("Setting up MTP2 monitoring failed. (-v gives more information)");
}

void monitor_lapd(VEXA_api *api, const Channel *channel, int tag, int port)
{
    char job_id[20];
    if (vexa_new_lapd_monitor(api, tag, channel->span, channel->timeslots[0], job_id,
                              api->my_ip, port) != 0)
        die("Setting up LAPD monitoring failed. (-v gives more information)");
}

void monitor_aal0(VEXA_api *api, const Channel *channel, int tag, int port)
{
    if (is_sdh_name(channel->span))
        die("AAL0 monitoring is not currently supported in a VC-4 or VC-3");
    char job_id[20];
    if (vexa_new_atm_aal0_monitor(api, tag, channel->span, channel->timeslots,
                                  channel->n_timeslots, job_id, api->my_ip, port) != 0)
        die("Setting up AAL0 monitoring failed. (-v gives more information)");
}

// The E1/T1 and SDH forms of one ATM adaptation layer's monitor.
struct Atm_monitor {
    int (*on_timeslots)(VEXA_api *, int, const char *, const int *, int, int, int, char *,
                        const char *, int);
    int (*on_path)(VEXA_api *, int, const char *, int, int, char *, const char *, int);
    const char *failure;
};

static void monitor_atm(VEXA_api *api, const Channel *channel, int tag, int port,
                        const Atm_monitor *monitor)
{
    char job_id[20];
    int result = is_sdh_name(channel->span)
                     ? monitor->on_path(api, tag, channel->span, options.vpi, options.vci,
                                        job_id, api->my_ip, port)
                     : monitor->on_timeslots(api, tag, channel->span, channel->timeslots,
                                             channel->n_timeslots, options.vpi, options.vci,
                                             job_id, api->my_ip, port);
    if (result != 0)
        die(monitor->failure);
}

void monitor_aal2(VEXA_api *api, const Channel *channel, int tag, int port)
{
    static const Atm_monitor aal2 = {
        vexa_new_atm_aal2_monitor, vexa_new_sdh_atm_aal2_monitor,
        "Setting up AAL2 monitoring failed. (-v gives more information)"};
    monitor_atm(api, channel, tag, port, &aal2);
}

void monitor_aal5(VEXA_api *api, const Channel *channel, int tag, int port)
{
    static const Atm_monitor aal5 = {
        vexa_new_atm_aal5_monitor, vexa_new_sdh_atm_aal5_monitor,
        "Setting up AAL5 monitoring failed. (-v gives more information)"};
    monitor_atm(api, channel, tag, port, &aal5);
}

void monitor_raw(VEXA_api *api, const Channel *channel, int tag, int port)
{
    char job_id[20];
    if (vexa_new_raw_monitor(api, tag, channel->span, channel->timeslots[0], job_id, api->my_ip,
                             port) != 0)
        die("Setting up raw monitoring failed. (-v gives more information)");
}

Start_function lookup_start_function(Protocol protocol)
{
    static const Start_function start_functions[] = {
        monitor_mtp2, monitor_lapd, monitor_aal0, monitor_aal2, monitor_aal5, monitor_raw,
    };
    vexa_assert(protocol >= PROTOCOL_MTP2 && protocol <= PROTOCOL_RAW);
    return start_functions[protocol];
}
