// SPDX-License-Identifier: BSD-2-Clause
// Job creation: the common steps (format, send, read the job id), timeslot lists as
// pcm elements, and the jobs that are neither monitors nor data streams (layers,
// connections, detectors).

#define VEXA_SOURCE_FILE "vexa_apilib"
#include "vexa_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Turns the arguments of a job request into one XML command, sends it and reads back the id of the
// new job. Each vexa_new function here formats its text in stack buffers of MAX_COMMAND bytes and
// ends in new_job, directly or through new_detector, and returns its result. A timeslot list first
// becomes a run of inner elements, which are then pasted into the command with %s. The one thing
// kept after a call is the detector callback stored in the api object.
void format_job_command(char *command, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int result = vsnprintf(command, MAX_COMMAND, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text needs, so a result of MAX_COMMAND or more means
    // the command was cut off and must not be sent.
    vexa_assert(result < MAX_COMMAND);
}

int new_job(VEXA_api *api, const char *command, char *job_id)
{
    api_write(api, command);
    // The reply is read straight after the command goes out; 0 means the job exists, and the
    // callers rely on that.
    return recv_job_id(api, job_id);
}

// The pcm_source element of one timeslot at the given bandwidth.
static const char *source_element(int bandwidth)
{
    // Each string is a format that takes the span and then the timeslot, the order in which
    // format_sources passes them. The default case returns nothing, so die must not return.
    switch (bandwidth) {
    case 64: return "<pcm_source span='%s' timeslot='%d'/>";
    case 56: return "<pcm_source span='%s' timeslot='%d' bandwidth='56'/>";
    case 48: return "<pcm_source span='%s' timeslot='%d' bandwidth='48' first_bit='1'/>";
    default: die("invalid bandwidth, must be 48, 56 or 64");
    }
}

// Appends one element per timeslot. The buffer must hold MAX_COMMAND bytes, since its size is not
// passed, and an empty list leaves an empty string.
void format_sources(const char *span, const int *timeslots, int n_timeslots, int bandwidth,
                    char *sources)
{
    const char *element = source_element(bandwidth);
    char *pos = sources;
    *pos = '\0';
    for (int i = 0; i < n_timeslots; i++) {
        int result = snprintf(pos, static_cast<size_t>(MAX_COMMAND - (pos - sources)), element,
                              span, timeslots[i]);
        pos += result;
        // pos has already moved, so this asks for room for a second element of the same length. A
        // first element of 36 characters passes only if MAX_COMMAND is above 72; a truncated one
        // fails as well.
        vexa_assert(result < (MAX_COMMAND - (pos - sources)));
    }
}

// Works as format_sources does, with the same demand on the buffer, but has no bandwidth variants.
void format_sinks(const char *span, const int *timeslots, int n_timeslots, char *sinks)
{
    char *pos = sinks;
    *pos = '\0';
    for (int i = 0; i < n_timeslots; i++) {
        int result = snprintf(pos, static_cast<size_t>(MAX_COMMAND - (pos - sinks)),
                              "<pcm_sink span='%s' timeslot='%d'/>", span, timeslots[i]);
        pos += result;
        vexa_assert(result < (MAX_COMMAND - (pos - sinks)));
    }
}

int vexa_new_fr_layer(VEXA_api *api, const char *span, const int *timeslots, int n_timeslots,
                      char *job_id, const char *ip_addr, int ip_port)
{
    // Checks the number of timeslots, 1 to 31, not their values.
    vexa_assert(n_timeslots > 0 && n_timeslots < 32);
    char sources[MAX_COMMAND], sinks[MAX_COMMAND], command[MAX_COMMAND];
    format_sources(span, timeslots, n_timeslots, 64, sources);
    format_sinks(span, timeslots, n_timeslots, sinks);
    // Sources and sinks may each fit their own buffer and still be too long together;
    // format_job_command catches that.
    format_job_command(command, "<new><fr_layer ip_addr='%s' ip_port='%d'>%s%s</fr_layer></new>",
                       ip_addr, ip_port, sources, sinks);
    return new_job(api, command, job_id);
}

int vexa_new_lapd_layer(VEXA_api *api, int tag, const char *span, int ts, const char *side,
                        int sapi, int tei, char *job_id, const char *ip_addr, int ip_port)
{
    vexa_assert(ts > 0 && ts < 32);
    // The comparison is case-sensitive: "Network" stops the program.
    vexa_assert(!strcmp("network", side) || !strcmp("user", side));
    char command[MAX_COMMAND];
    format_job_command(command,
                       "<new><lapd_layer side='%s' sapi='%d' tei='%d' ip_addr='%s' "
                       "ip_port='%d' tag='%d'><pcm_source span='%s' timeslot='%d'/>"
                       "<pcm_sink span='%s' timeslot='%d'/></lapd_layer></new>",
                       side, sapi, tei, ip_addr, ip_port, tag, span, ts, span, ts);
    return new_job(api, command, job_id);
}

int vexa_new_connection(VEXA_api *api, const char *source_span, int source_timeslot,
                        const char *sink_span, int sink_timeslot, char *job_id)
{
    char command[MAX_COMMAND];
    snprintf(command, sizeof command,
             "<new><connection><pcm_source span='%s' timeslot='%d'/>"
             "<pcm_sink   span='%s' timeslot='%d'/></connection></new>",
             source_span, source_timeslot, sink_span, sink_timeslot);
    return new_job(api, command, job_id);
}

// The detector's callback is installed only once the unit has accepted the job.
static int new_detector(VEXA_api *api, const char *command, char *job_id,
                        VEXA_detector_callback detector_callback)
{
    int result = new_job(api, command, job_id);
    // On failure the earlier callback stays. The api object holds a single one, so a second
    // detector's callback replaces the first's.
    if (result == 0)
        api->detector_callback = detector_callback;
    return result;
}

int vexa_new_tone_detector(VEXA_api *api, const char *span, int timeslot, char *job_id,
                           VEXA_detector_callback detector_callback)
{
    char command[MAX_COMMAND];
    format_job_command(command,
                       "<new><tone_detector><pcm_source span='%s' timeslot='%d'/>"
                       "</tone_detector></new>",
                       span, timeslot);
    return new_detector(api, command, job_id, detector_callback);
}

int vexa_new_level_detector(VEXA_api *api, const char *span, int ts, int threshold, char *job_id,
                            VEXA_detector_callback detector_callback)
{
    vexa_assert(ts > 0 && ts < 32);
    char command[MAX_COMMAND];
    format_job_command(command,
                       "<new><level_detector threshold='%d'><pcm_source span='%s' "
                       "timeslot='%d'/></level_detector></new>",
                       threshold, span, ts);
    return new_detector(api, command, job_id, detector_callback);
}
