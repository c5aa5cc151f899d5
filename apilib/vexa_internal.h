#pragma once
// Helpers shared by the library's own files (and called directly by its tests);
// programs use the vexa_ functions of vexa_api.h.

#include "vexa_api.h"

// ===== Framing ================================================================

void my_ip_address(VEXA_api *api);
void string_write(int socket, const char *string);
void api_write(VEXA_api *api, const char *command);
void api_write_non_xml(int socket, const char *type, const char *data, int length);
int read_header_line(int socket, char *line);
int definite_read(int socket, int length, char *buffer, int size);
int next_api_response(VEXA_api *api, char *buffer, int size);
int check_api_response(VEXA_api *api, VEXA_resp_type expected_type, VEXA_resp **tree_out);
int single_arg_ok_response(VEXA_api *api, const char *format, const char *arg);
int recv_job_id(VEXA_api *api, char *id);
int common_event_handler(VEXA_api *api, VEXA_resp *event);

// ===== Device commands ========================================================
