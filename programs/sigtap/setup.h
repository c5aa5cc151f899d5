// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// What sigtap asks of the unit before capturing: the control connection with sigtap's
// event handler in front, the hardware description, layer 1 on every source in use,
// and one monitoring job per channel. The steps a front end calls are in sigtap_core.h.

#include "sigtap_core.h"

constexpr int MAX_SOURCES = 128;

// The library's printing handler, to which sigtap passes the events it does not handle.
extern VEXA_event_handler default_event_handler;

void read_hw_description(VEXA_api *api, const char *address);
void build_sources_list(const Channel *channels, int count, const char **names, int *n_names);
void enable_l1(VEXA_api *api, const Channel *channels, int count, int monitor_20db);
void enable_electrical_l1(VEXA_api *api, const char *span, int monitor_20db);
void enable_optical_l1(VEXA_api *api, const char *name, int monitor_20db);
void event_handler(VEXA_api *api, VEXA_resp *resp);

// Starts the monitoring job of one channel; returns only on success.
typedef void (*Start_function)(VEXA_api *api, const Channel *channel, int tag, int port);
Start_function lookup_start_function(Protocol protocol);
void monitor_mtp2(VEXA_api *api, const Channel *channel, int tag, int port);
void monitor_lapd(VEXA_api *api, const Channel *channel, int tag, int port);
void monitor_aal0(VEXA_api *api, const Channel *channel, int tag, int port);
void monitor_aal2(VEXA_api *api, const Channel *channel, int tag, int port);
void monitor_aal5(VEXA_api *api, const Channel *channel, int tag, int port);
void monitor_raw(VEXA_api *api, const Channel *channel, int tag, int port);
