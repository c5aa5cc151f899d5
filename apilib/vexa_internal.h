// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Helpers shared by the library's own files (and called directly by its tests);
// programs use the vexa_ functions of vexa_api.h.

#include "vexa_api.h"

#include <cstdarg>

// ===== Checked helpers ========================================================

// Reads a decimal number as strtol does (white space, sign, leading digits; none
// read as 0), clamped to the range of int; *end (when given) points after it.
int leading_int(const char *text, char **end);

// The verbose echo of one command or answer: printed as "VEXA command: %s\n" or
// "VEXA response: %s\n", or handed to the program's error sink.
void echo_to_error_stream(VEXA_diagnostic kind, const char *text);

// ===== Printing ===============================================================

// A text put together piece by piece, then written to its stream at once.
struct Text_out {
    char *text;  // always terminated
    size_t length;
    size_t room;
};
void text_start(Text_out *out);
void text_add_args(Text_out *out, const char *format, va_list args);
[[gnu::format(printf, 2, 3)]] void text_add(Text_out *out, const char *format, ...);
// 1 when the byte at text[i] of a text from the unit is shown as itself.
int is_shown_as_itself(const char *text, size_t length, size_t i);
// Every byte not shown as itself becomes '.'.
void text_show_safely(Text_out *out);
// Hands the text to the stream in one write and releases it.
void text_write(Text_out *out, FILE *stream);

// ===== Framing ================================================================

// Gives the control connection up: closes the socket and marks the record (-1).
void close_control_socket(VEXA_api *api);

void my_ip_address(VEXA_api *api);
void string_write(int socket, const char *string);
void api_write(VEXA_api *api, const char *command);
// Reports the bytes of an upload the system has taken so far, of the total.
typedef void (*upload_report)(size_t done, size_t total);
// Sends a file as a message of its own; with `sent`, in pieces, reporting each.
void api_write_non_xml(int socket, const char *type, const char *data, int length,
                       upload_report sent = nullptr);
int read_header_line(int socket, char *line);
int definite_read(int socket, int length, char *buffer, int size);
int next_api_response(VEXA_api *api, char *buffer, int size);
int check_api_response(VEXA_api *api, VEXA_resp_type expected_type, VEXA_resp **tree_out);
int single_arg_ok_response(VEXA_api *api, const char *format, const char *arg);
int recv_job_id(VEXA_api *api, char *id);
int common_event_handler(VEXA_api *api, VEXA_resp *event);

// The value of a node's attribute; an attribute the unit left out reads as "".
const char *attribute_or_empty(VEXA_resp *resp, const char *key);

// ===== XML parser internals ===================================================

// A token array while it is being built: room starts at 5 and doubles when full.
struct Token_array {
    Token *tokens;
    int count;
    int room;
};
void add_token(Token_array *array, Token_type type, char *payload);

void new_resp(VEXA_resp *node, VEXA_resp_type type);
VEXA_resp *resp_add_child(VEXA_resp *parent, VEXA_resp_type type);
void resp_add_attribute(VEXA_resp *node, char *key, char *value);
void free_resp(VEXA_resp *node);
int can_lookahead(Token *tokens, int count);
Token *parse(Token *tokens, VEXA_resp *parent);
Token *attributes(Token *tokens, VEXA_resp *node);
Token *parse_inside_tag(Token *tokens, char **text_out);
void print_attributes(VEXA_resp *node);
void print_children(VEXA_resp *node);
// Appends vexa_print_tree's printout of a tree (not yet shown safely).
void add_tree(Text_out *out, VEXA_resp *resp);

// ===== Device commands ========================================================

// Attribute lists as XML: "<attribute name='K' value='V'/>" per entry (kv_to_tags) or
// " K='V'" per entry (kv_to_attributes). The result counts every formatted entry,
// also text that did not fit; the buffer is always terminated and never overrun.
int kv_to_tags(char *buffer, int buffer_size, const VEXA_attribute *attributes, int n_attributes);
int kv_to_attributes(char *buffer, int buffer_size, const VEXA_attribute *attributes,
                     int n_attributes);

// Query helpers.
int is_text_following_resource_query(const char *name);
int query_single_resource(VEXA_api *api, const char *name, VEXA_attribute **attributes,
                          int *n_attributes);
int query_inventory(VEXA_api *api, VEXA_attribute **attributes, int *n_attributes);

// Size of the buffer a text resource (a log, the start script) is read into.
constexpr int MAX_TEXT_RESOURCE = 20000000;

// Timeslot lists as pcm_source / pcm_sink elements, into MAX_COMMAND buffers.
void format_sources(const char *span, const int *timeslots, int n_timeslots, int bandwidth,
                    char *sources);
void format_sinks(const char *span, const int *timeslots, int n_timeslots, char *sinks);

// Formats a job command into a MAX_COMMAND buffer; its length must stay below
// MAX_COMMAND (assertion "result < MAX_COMMAND").
[[gnu::format(printf, 2, 3)]] void format_job_command(char *command, const char *format, ...);

// Sends a job command and reads the new job's id: recv_job_id's result.
int new_job(VEXA_api *api, const char *command, char *job_id);

// ATM monitors on a timeslot list or an SDH source, adaptation layer 2 or 5.
int new_atm_aal_monitor(VEXA_api *api, int tag, const char *span, const int *timeslots,
                        int n_timeslots, int vpi, int vci, char *job_id, const char *ip_addr,
                        int ip_port, int layer);
int new_sdh_atm_aal_monitor(VEXA_api *api, int tag, const char *sdh_source, int vpi, int vci,
                            char *job_id, const char *ip_addr, int ip_port, int layer);
