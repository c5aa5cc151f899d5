// SPDX-License-Identifier: BSD-2-Clause
// Opening and closing the control connection to a unit, and learning the address
// the unit sees this client under (the address data connections are made to).

#define VEXA_SOURCE_FILE "vexa_apilib"
#include "platform.h"
#include "vexa_internal.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t VEXA_CONTROL_PORT = 2089;

// Asks for the job "self" and formats, into `query`, the query of the job id that
// the unit reports for it.
void query_self_job(VEXA_api *api, char *query, size_t size)
{
    api_write(api, "<query><job id='self'/></query>");
    VEXA_resp *resp = vexa_next_non_event(api);
    vexa_assert(resp && resp->type == VEXA_RESP_STATE);
    vexa_assert(resp->n_children == 1 && resp->children[0].type == VEXA_RESP_JOB);
    snprintf(query, size, "<query><job id='%s'/></query>",
             attribute_or_empty(&resp->children[0], "id"));
    vexa_free_resp(resp);
}

}  // namespace

void win32_specific_startup(void)
{
    if (platform_startup() != 0)
        die("WSAStartup failed. Does this OS have working TCP/IP?");
}

int vexa_connect(VEXA_api *api, const char *hostname, int verbose)
{
    vexa_assert(api);
    // No stale socket or address survives from an earlier connection of this record.
    api->control_socket = PLATFORM_NO_SOCKET;
    api->my_ip[0] = '\0';
    api->failsafe = 0;
    api->print_commands = verbose;
    api->print_responses = verbose;
    api->event_handler = vexa_silent_event_handler;
    api->detector_callback = nullptr;

    platform_ipv4 address;
    if (hostname == nullptr || platform_resolve_ipv4(hostname, &address) != 0)
        return -118;
    api->control_socket = platform_tcp_socket();
    if (api->control_socket == PLATFORM_NO_SOCKET)
        return -128;
    if (platform_connect(api->control_socket, &address, VEXA_CONTROL_PORT) != 0) {
        close_control_socket(api);
        return -1;
    }
    my_ip_address(api);
    api->event_handler = vexa_event_handler;
    return 0;
}

void my_ip_address(VEXA_api *api)
{
    vexa_assert(api);
    vexa_nop(api);
    if (api->failsafe) {
        // The failsafe image answers no queries: no address to learn.
        api->my_ip[0] = '\0';
        return;
    }
    char query[1000];
    query_self_job(api, query, sizeof query);

    api_write(api, query);
    VEXA_resp *resp = vexa_next_non_event(api);
    vexa_assert(resp && resp->type == VEXA_RESP_STATE);
    vexa_assert(resp->n_children == 1 && resp->children[0].type == VEXA_RESP_CONTROLLER);
    const char *ip_addr = attribute_or_empty(&resp->children[0], "ip_addr");
    vexa_assert(strlen(ip_addr) < sizeof(api->my_ip));
    snprintf(api->my_ip, sizeof api->my_ip, "%s", ip_addr);
    vexa_free_resp(resp);
}

char *vexa_my_ip_address(VEXA_api *api)
{
    vexa_assert(api);
    return api->my_ip;
}

int vexa_bye(VEXA_api *api)
{
    vexa_assert(api);
    int result = single_arg_ok_response(api, "<bye/>%s", "");
    // The record's socket is never used again after goodbye.
    close_control_socket(api);
    return result;
}

void vexa_nop(VEXA_api *api)
{
    vexa_assert(api);
    api_write(api, "<nop/>");
    VEXA_resp *resp = vexa_next_non_event(api);
    if (resp == nullptr || resp->type != VEXA_RESP_OK)
        die("nop failed. Aborting.");
    vexa_free_resp(resp);
}
