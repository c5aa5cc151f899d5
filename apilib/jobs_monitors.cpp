// SPDX-License-Identifier: BSD-2-Clause
// Monitor jobs: the unit decodes a timeslot (or timeslot list, or SDH source) and
// sends what it sees, tagged, to ip_addr:ip_port.

#define VEXA_SOURCE_FILE "vexa_apilib"
#include "vexa_internal.h"

#include <cstdio>

// Builds the command for each kind of monitor and starts it through new_job, whose result is
// returned: 0 once the job id has been read. No socket is opened here; ip_addr, ip_port and tag
// are only written into the command text. The functions ending in _opt take extra attributes, and
// their plain forms call them with fixed defaults. The AAL2 and AAL5 monitors share one helper for
// timeslot lists and another for SDH sources, told apart by a layer number.
int vexa_new_mtp2_monitor_opt(VEXA_api *api, int tag, const char *span, const int *timeslots,
                              int n_timeslots, int bandwidth, char *job_id, const char *ip_addr,
                              int ip_port, const VEXA_attribute *attributes, int n_attributes)
{
    // Between 1 and 31 timeslots; an empty list would give a monitor element without any
    // pcm_source in it.
    vexa_assert(n_timeslots < 32 && n_timeslots > 0);
    char extras[MAX_COMMAND], sources[MAX_COMMAND], command[MAX_COMMAND];
    // The plain form passes a null list with a count of 0, so this call must accept that and still
    // leave a terminated string, because extras is printed with %s below.
    kv_to_attributes(extras, sizeof extras, attributes, n_attributes);
    // A bandwidth other than 48, 56 or 64 ends in die here, before anything has been sent.
    format_sources(span, timeslots, n_timeslots, bandwidth, sources);
    format_job_command(command,
                       "<new><mtp2_monitor %s ip_addr='%s' ip_port='%d' tag='%d'>%s"
                       "</mtp2_monitor></new>",
                       extras, ip_addr, ip_port, tag, sources);
    return new_job(api, command, job_id);
}

int vexa_new_mtp2_monitor(VEXA_api *api, int tag, const char *span, const int *timeslots,
                          int n_timeslots, char *job_id, const char *ip_addr, int ip_port)
{
    // 64 selects the source element that has no bandwidth attribute, and the null list adds no
    // attributes to the monitor element.
    return vexa_new_mtp2_monitor_opt(api, tag, span, timeslots, n_timeslots, 64, job_id, ip_addr,
                                     ip_port, nullptr, 0);
}

// Takes a single timeslot, so it writes its own pcm_source instead of calling format_sources.
// bandwidth and first_bit are therefore not checked here and always appear in the command, even at
// their defaults.
int vexa_new_lapd_monitor_opt(VEXA_api *api, int tag, const char *span, int ts, int bandwidth,
                              int first_bit, char *job_id, const char *ip_addr, int ip_port,
                              const VEXA_attribute *attributes, int n_attributes)
{
    vexa_assert(ts > 0 && ts < 32);
    char extras[MAX_COMMAND], timeslot[100], command[MAX_COMMAND];
    kv_to_attributes(extras, sizeof extras, attributes, n_attributes);
    // 100 bytes are enough: the fixed text is 37 characters, ts has at most 2 digits after the
    // assertion, and two 32-bit integers take at most 11 each, 61 in all. Timeslot 16 with the
    // defaults gives timeslot='16' bandwidth='64' first_bit='0'.
    snprintf(timeslot, sizeof timeslot, "timeslot='%d' bandwidth='%d' first_bit='%d'", ts,
             bandwidth, first_bit);
    format_job_command(command,
                       "<new><lapd_monitor %s ip_addr='%s' ip_port='%d' tag='%d'>"
                       "<pcm_source span='%s' %s /></lapd_monitor></new>",
                       extras, ip_addr, ip_port, tag, span, timeslot);
    return new_job(api, command, job_id);
}

int vexa_new_lapd_monitor(VEXA_api *api, int tag, const char *span, int ts, char *job_id,
                          const char *ip_addr, int ip_port)
{
    // The defaults are a bandwidth of 64 and a first bit of 0.
    return vexa_new_lapd_monitor_opt(api, tag, span, ts, 64, 0, job_id, ip_addr, ip_port, nullptr,
                                     0);
}

// Differs from the AAL2 and AAL5 monitors in that the command names no vpi or vci.
int vexa_new_atm_aal0_monitor(VEXA_api *api, int tag, const char *span, const int *timeslots,
                              int n_timeslots, char *job_id, const char *ip_addr, int ip_port)
{
    vexa_assert(n_timeslots < 32 && n_timeslots > 0);
    char sources[MAX_COMMAND], command[MAX_COMMAND];
    format_sources(span, timeslots, n_timeslots, 64, sources);
    format_job_command(command,
                       "<new><atm_aal0_monitor ip_addr='%s' ip_port='%d' tag='%d'>%s"
                       "</atm_aal0_monitor></new>",
                       ip_addr, ip_port, tag, sources);
    return new_job(api, command, job_id);
}

// layer is printed into both the opening and the closing tag, which must match: 2 gives
// atm_aal2_monitor at both ends. The value is not checked, so a caller must pass a layer for which
// such an element exists; the two callers below pass 2 and 5.
int new_atm_aal_monitor(VEXA_api *api, int tag, const char *span, const int *timeslots,
                        int n_timeslots, int vpi, int vci, char *job_id, const char *ip_addr,
                        int ip_port, int layer)
{
    vexa_assert(n_timeslots < 32 && n_timeslots > 0);
    char sources[MAX_COMMAND], command[MAX_COMMAND];
    format_sources(span, timeslots, n_timeslots, 64, sources);
    format_job_command(command,
                       "<new><atm_aal%d_monitor ip_addr='%s' ip_port='%d' tag='%d' vpi='%d' "
                       "vci='%d'>%s</atm_aal%d_monitor></new>",
                       layer, ip_addr, ip_port, tag, vpi, vci, sources, layer);
    return new_job(api, command, job_id);
}

int vexa_new_atm_aal2_monitor(VEXA_api *api, int tag, const char *span, const int *timeslots,
                              int n_timeslots, int vpi, int vci, char *job_id, const char *ip_addr,
                              int ip_port)
{
    return new_atm_aal_monitor(api, tag, span, timeslots, n_timeslots, vpi, vci, job_id, ip_addr,
                               ip_port, 2);
}

int vexa_new_atm_aal5_monitor(VEXA_api *api, int tag, const char *span, const int *timeslots,
                              int n_timeslots, int vpi, int vci, char *job_id, const char *ip_addr,
                              int ip_port)
{
    return new_atm_aal_monitor(api, tag, span, timeslots, n_timeslots, vpi, vci, job_id, ip_addr,
                               ip_port, 5);
}

// The counterpart of new_atm_aal_monitor for SDH: one sdh_source element, given by name, takes the
// place of the timeslot list, so there is no count to check and no separate sources buffer. layer
// again has to appear in both tags.
int new_sdh_atm_aal_monitor(VEXA_api *api, int tag, const char *sdh_source, int vpi, int vci,
                            char *job_id, const char *ip_addr, int ip_port, int layer)
{
    char command[MAX_COMMAND];
    format_job_command(command,
                       "<new><atm_aal%d_monitor ip_addr='%s' ip_port='%d' tag='%d' vpi='%d' "
                       "vci='%d'><sdh_source name='%s'/></atm_aal%d_monitor></new>",
                       layer, ip_addr, ip_port, tag, vpi, vci, sdh_source, layer);
    return new_job(api, command, job_id);
}

int vexa_new_sdh_atm_aal2_monitor(VEXA_api *api, int tag, const char *sdh_source, int vpi, int vci,
                                  char *job_id, const char *ip_addr, int ip_port)
{
    return new_sdh_atm_aal_monitor(api, tag, sdh_source, vpi, vci, job_id, ip_addr, ip_port, 2);
}

int vexa_new_sdh_atm_aal5_monitor(VEXA_api *api, int tag, const char *sdh_source, int vpi, int vci,
                                  char *job_id, const char *ip_addr, int ip_port)
{
    return new_sdh_atm_aal_monitor(api, tag, sdh_source, vpi, vci, job_id, ip_addr, ip_port, 5);
}

// Accepts exactly one timeslot and adds no attributes beyond the destination and the tag.
int vexa_new_raw_monitor(VEXA_api *api, int tag, const char *span, int timeslot, char *job_id,
                         const char *ip_addr, int ip_port)
{
    char command[MAX_COMMAND];
    format_job_command(command,
                       "<new><raw_monitor ip_addr='%s' ip_port='%d' tag='%d'><pcm_source "
                       "span='%s' timeslot='%d'/></raw_monitor></new>",
                       ip_addr, ip_port, tag, span, timeslot);
    return new_job(api, command, job_id);
}

// The direction is fixed to 'forward' in the text; a caller cannot choose another through this
// function.
int vexa_new_cas_r2_mfc_detector(VEXA_api *api, int tag, const char *span, int timeslot,
                                 char *job_id, const char *ip_addr, int ip_port)
{
    char command[MAX_COMMAND];
    snprintf(command, sizeof command,
             "<new><cas_r2_mfc_detector tag='%d' direction='forward' ip_addr='%s' "
             "ip_port='%d'><pcm_source span='%s' timeslot='%d'/></cas_r2_mfc_detector></new>",
             tag, ip_addr, ip_port, span, timeslot);
    return new_job(api, command, job_id);
}

// Takes the same arguments as the MFC detector above, but its element has no direction attribute.
int vexa_new_cas_r2_linesig_monitor(VEXA_api *api, int tag, const char *span, int timeslot,
                                    char *job_id, const char *ip_addr, int ip_port)
{
    char command[MAX_COMMAND];
    snprintf(command, sizeof command,
             "<new><cas_r2_linesig_monitor tag='%d' ip_addr='%s' ip_port='%d'><pcm_source "
             "span='%s' timeslot='%d'/></cas_r2_linesig_monitor></new>",
             tag, ip_addr, ip_port, span, timeslot);
    return new_job(api, command, job_id);
}
