// SPDX-License-Identifier: BSD-2-Clause
// Jobs that move timeslot octets over a data socket of their own: the player (the
// unit reads from us), the recorder (the unit writes to us) and the wide recorder
// (the unit sends datagrams); and the wait for a player's end.

#define VEXA_SOURCE_FILE "vexa_apilib"
#include "platform.h"
#include "vexa_internal.h"

#include <cstring>

// Sends a player or recorder command and, once the job exists, accepts the unit's
// connection. The listening socket is closed whatever happened.
static int new_streaming_job(VEXA_api *api, int listen_socket, const char *command, char *job_id)
{
    int data_socket = -1;
    if (new_job(api, command, job_id) == 0)
        data_socket = vexa_wait_for_accept(api, listen_socket);
    platform_close_socket(listen_socket);
    return data_socket;
}

int vexa_new_player(VEXA_api *api, const char *span, int timeslot, char *job_id)
{
    int port = 0;
    int listen_socket = vexa_make_listen_socket(&port);
    vexa_assert(api);
    vexa_assert(span);
    vexa_assert(job_id);
    vexa_assert(timeslot > 0 && timeslot < 32);
    char command[MAX_COMMAND];
    format_job_command(command,
                       "<new><player><tcp_source ip_addr='%s' ip_port='%d'/><pcm_sink "
                       "span='%s' timeslot='%d'/></player></new>",
                       api->my_ip, port, span, timeslot);
    return new_streaming_job(api, listen_socket, command, job_id);
}

int vexa_new_recorder(VEXA_api *api, const char *span, int timeslot, char *job_id)
{
    int port = 0;
    int listen_socket = vexa_make_listen_socket(&port);
    vexa_assert(api);
    vexa_assert(span);
    vexa_assert(timeslot > 0 && timeslot < 32);
    vexa_assert(job_id);
    char command[MAX_COMMAND];
    format_job_command(command,
                       "<new><recorder><pcm_source span='%s' timeslot='%d'/><tcp_sink "
                       "ip_addr='%s' ip_port='%d'/></recorder></new>",
                       span, timeslot, api->my_ip, port);
    return new_streaming_job(api, listen_socket, command, job_id);
}

int vexa_new_wide_recorder(VEXA_api *api, const char *span, char *job_id)
{
    int port = 0;
    int udp_socket = vexa_make_udp_socket(&port);
    vexa_assert(api);
    vexa_assert(span);
    vexa_assert(job_id);
    char command[MAX_COMMAND];
    format_job_command(command,
                       "<new><wide_recorder span='%s'><udp_sink ip_addr='%s' ip_port='%d'/>"
                       "</wide_recorder></new>",
                       span, api->my_ip, port);
    if (new_job(api, command, job_id) != 0) {
        platform_close_socket(udp_socket);
        return -1;
    }
    return udp_socket;
}

// 1 for the message_ended event of the given job.
static int ends_job(VEXA_resp *event, const char *job_id)
{
    VEXA_resp *child = &event->children[0];
    if (child->type != VEXA_RESP_MESSAGE_ENDED)
        return 0;
    const char *id = vexa_attribute_value(child, "id");
    return id && strcmp(id, job_id) == 0;
}

int vexa_wait_for_message_ended(VEXA_api *api, const char *job_id)
{
    vexa_assert(api);
    vexa_assert(job_id);
    char buffer[MAX_COMMAND];
    // No command is outstanding here, so every message is an event.
    while (next_api_response(api, buffer, sizeof buffer) == 0) {
        VEXA_resp *resp = vexa_parse(buffer);
        vexa_assert(resp);
        vexa_assert(resp->type == VEXA_RESP_EVENT);
        vexa_assert(resp->n_children == 1);
        if (ends_job(resp, job_id)) {
            vexa_free_resp(resp);
            return 0;
        }
        vexa_assert(api->event_handler);
        api->event_handler(api, resp);
        vexa_free_resp(resp);
    }
    return 0;
}
