// SPDX-License-Identifier: BSD-2-Clause
// One monitoring job per channel, all sending to sigtap's one data port. The unit
// connects back to the client's own address as it sees it (my_ip).
//
// The start functions share the one signature of the table they are chosen from, which
// carries no options: monitor_mtp2 (FISU, ESNF, bandwidth) and monitor_atm (VPI, VCI,
// for AAL2 and AAL5) read them from the run's global options, which each front end
// fills once (sigtap from its command line, the capture interface from its dialog)
// before the set-up.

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
    if (vexa_new_mtp2_monitor_opt(api, tag, channel->span, channel->timeslots, channel->n_timeslots,
                                  options.bandwidth, job_id, api->my_ip, port, extra, count) != 0)
        die("Setting up MTP2 monitoring failed. (-v gives more information)");
}

void monitor_lapd(VEXA_api *api, const Channel *channel, int tag, int port)
{
    char job_id[20];
    if (vexa_new_lapd_monitor(api, tag, channel->span, channel->timeslots[0], job_id, api->my_ip,
                              port) != 0)
        die("Setting up LAPD monitoring failed. (-v gives more information)");
}

void monitor_aal0(VEXA_api *api, const Channel *channel, int tag, int port)
{
    if (is_sdh_name(channel->span))
        die("AAL0 monitoring is not currently supported in a VC-4 or VC-3");
    char job_id[20];
    if (vexa_new_atm_aal0_monitor(api, tag, channel->span, channel->timeslots, channel->n_timeslots,
                                  job_id, api->my_ip, port) != 0)
        die("Setting up AAL0 monitoring failed. (-v gives more information)");
}

// The monitor of an ATM adaptation layer (AAL2 or AAL5), on E1/T1 timeslots or on an
// SDH path.
static void monitor_atm(VEXA_api *api, const Channel *channel, int tag, int port, Protocol protocol)
{
    vexa_assert(protocol == PROTOCOL_AAL2 || protocol == PROTOCOL_AAL5);
    int aal2 = protocol == PROTOCOL_AAL2;
    char job_id[20];
    int result;
    if (is_sdh_name(channel->span))
        result = (aal2 ? vexa_new_sdh_atm_aal2_monitor : vexa_new_sdh_atm_aal5_monitor)(
            api, tag, channel->span, options.vpi, options.vci, job_id, api->my_ip, port);
    else
        result = (aal2 ? vexa_new_atm_aal2_monitor : vexa_new_atm_aal5_monitor)(
            api, tag, channel->span, channel->timeslots, channel->n_timeslots, options.vpi,
            options.vci, job_id, api->my_ip, port);
    if (result != 0)
        die(aal2 ? "Setting up AAL2 monitoring failed. (-v gives more information)"
                 : "Setting up AAL5 monitoring failed. (-v gives more information)");
}

void monitor_aal2(VEXA_api *api, const Channel *channel, int tag, int port)
{
    monitor_atm(api, channel, tag, port, PROTOCOL_AAL2);
}

void monitor_aal5(VEXA_api *api, const Channel *channel, int tag, int port)
{
    monitor_atm(api, channel, tag, port, PROTOCOL_AAL5);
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
