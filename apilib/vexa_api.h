// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The API library: one control connection to a Vexa unit, the framing of commands
// and answers, events, data sockets, the XML answer parser and one function per
// device command. Plain records and free functions; the library keeps no state of
// its own outside the records its callers pass.

#include <cstddef>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "vexa_assert.h"

// ===== Checked helpers and diagnostics ====================================

// Prints the message, "Press ^c (or wait 30 seconds)", waits 30 seconds and ends
// the program with exit status -1 (with an error sink set, see vexa_set_error_sink
// below: hands the sink the message and ends at once).
[[noreturn]] void die(const char *message);

// What the library writes on the error stream for a program: die's message, the report
// of a failed check, and the verbose echo of commands and answers (texts without the
// "VEXA command: " / "VEXA response: " prefix and line end).
enum VEXA_diagnostic {
    VEXA_DIAG_DIE,
    VEXA_DIAG_ASSERTION,
    VEXA_DIAG_COMMAND,
    VEXA_DIAG_RESPONSE,
};
typedef void (*VEXA_error_sink)(VEXA_diagnostic kind, const char *text);

// By default (no sink) die prints its message and the pause line, waits 30 seconds and
// ends the program with status -1; a failed check prints its report and aborts; the echo
// is printed. A program whose error stream another program reads puts one sink in their
// place: it receives each text instead, and once it returns die ends the program with
// status -1 at once and a failed check aborts. A null sink restores the default.
void vexa_set_error_sink(VEXA_error_sink sink);

// Formats as fprintf does and hands the whole text to the stream in one write, so that
// the lines of two programs on one terminal never mix.
[[gnu::format(printf, 2, 3)]] void vexa_print(FILE *stream, const char *format, ...);
[[gnu::format(printf, 2, 0)]] void vexa_vprint(FILE *stream, const char *format, va_list args);

// The same for a text that shows what the unit sent (names, attributes, answers, its
// error texts): every byte of it that is not printable ASCII, tab or a line end (LF, or
// CR LF) shows as '.', so that the unit's text cannot drive the user's terminal. The
// format's own text is plain ASCII.
[[gnu::format(printf, 2, 3)]] void vexa_print_unit_text(FILE *stream, const char *format, ...);

// Shows a text from the unit safely in place, as vexa_print_unit_text would, for a line
// that also prints text of other origin (a file name given by the user) as it is.
void vexa_show_safely(char *text);

void sleep_seconds(int seconds);

void *checked_malloc(size_t size);
void *checked_realloc(void *block, size_t size);

// Decimal conversion; anything after the number ends the program.
int checked_atoi(const char *text);

// ===== Command lines and whole files ========================================

// What an option letter stands for on its own, or with the argument after it.
enum VEXA_option_kind {
    VEXA_FLAG,         // its value is set to 1
    VEXA_WITH_NUMBER,  // its value is set to the next argument's number (checked_atoi)
};

// One option letter a program knows.
struct VEXA_option {
    char letter;
    int *value;
    VEXA_option_kind kind;
};

// Which letters of an option argument count.
enum VEXA_option_letters {
    VEXA_FIRST_LETTER,  // only the one after the '-': "-verbose" is -v, "-" is unknown
    VEXA_EVERY_LETTER,  // each one: "-fv" is -f and -v, "-" names no option
};

// Reads the options that lead a command line: every argument from argv[1] on that
// starts with '-', up to the first that does not ("--" is one more option, not the end
// of them). Options are taken in the order given: a later one wins, and a number that
// is not one ends the program before any later option is looked at. Returns the index
// of the first operand, or -1 at the first option that is not in `options` or lacks
// its number: the program then prints its usage.
int vexa_read_options(int argc, char **argv, const VEXA_option *options, size_t count,
                      VEXA_option_letters letters);

// A file that a program uploads in one piece. It is opened and sized before the
// program changes anything on the unit, and read only when the upload is due.
struct VEXA_whole_file {
    intptr_t handle;  // a platform_handle
    int length;       // an upload's length is an int
};

// Opens and sizes a file; a file that cannot be opened or sized (a directory, a pipe, a
// device) ends the program through die with `unable_to_open`, and one longer than an
// upload carries with `too_large`. Sizes are 64 bits on every platform, so a large file
// is refused wherever it is run, never cut.
VEXA_whole_file vexa_open_whole_file(const char *path, const char *unable_to_open,
                                     const char *too_large);

// Reads all of the file's bytes into a new block (checked_malloc; the caller frees it)
// and closes the file. Null when a read fails or the file ends early: no part of a
// file is ever uploaded as the whole.
char *vexa_read_whole_file(VEXA_whole_file file);

// Every command is built in a buffer of this size; answers are read into buffers of
// the same size.
constexpr int MAX_COMMAND = 10000;

// ===== XML answer parser ====================================================

enum Token_type {
    TOK_OPEN = '<',
    TOK_CLOSE = '>',
    TOK_SLASH = '/',
    TOK_EQUAL = '=',
    TOK_NAME = 'n',
    TOK_STRING = 's',
    TOK_TEXT = 't',
    TOK_END = '.',
};

struct Token {
    Token_type type;
    char *payload;
};

enum VEXA_resp_type {
    VEXA_RESP_ALARM = 0,
    VEXA_RESP_ALERT,
    VEXA_RESP_ATM_MESSAGE,
    VEXA_RESP_ATTRIBUTE,
    VEXA_RESP_BACKUP,
    VEXA_RESP_CONTROLLER,
    VEXA_RESP_EBS,
    VEXA_RESP_ERROR,
    VEXA_RESP_EVENT,
    VEXA_RESP_FATALITY,
    VEXA_RESP_FAULT,
    VEXA_RESP_F_RELAY_MESSAGE,
    VEXA_RESP_INFO,
    VEXA_RESP_JOB,
    VEXA_RESP_L1_MESSAGE,
    VEXA_RESP_L2_ALARM,
    VEXA_RESP_L2_SOCKET_ALERT,
    VEXA_RESP_LAPD_MESSAGE,
    VEXA_RESP_LAPD_MONITOR,
    VEXA_RESP_LEVEL,
    VEXA_RESP_MESSAGE_ENDED,
    VEXA_RESP_MTP2_MESSAGE,
    VEXA_RESP_MTP2_MONITOR,
    VEXA_RESP_OK,
    VEXA_RESP_PCM_SOURCE,
    VEXA_RESP_RESOURCE,
    VEXA_RESP_SDH_MESSAGE,
    VEXA_RESP_SFP_MESSAGE,
    VEXA_RESP_SLIP,
    VEXA_RESP_STATE,
    VEXA_RESP_SYNC_MESSAGE,
    VEXA_RESP_TONE,
};

// One key/value pair. Lists are an array plus a separate count.
struct VEXA_attribute {
    char *key;
    char *value;
};

// One parsed element. Only a tree's root is a separate allocation; children live
// inside their parent's array.
struct VEXA_resp {
    VEXA_resp_type type;
    VEXA_attribute *attributes;
    int n_attributes;
    int max_attributes;
    VEXA_resp *children;
    int n_children;
    int max_children;
    char *text;
};

int vexa_scan(const char *text, Token **tokens_out);
void vexa_free_tokens(Token *tokens);
char *copy_to_new_add_null(const char *text, size_t length);
int scan_name(const char *text, Token *token);
int scan_string(const char *text, Token *token, char quote);

VEXA_resp *vexa_parse(const char *body);
void vexa_free_resp(VEXA_resp *tree);
VEXA_resp_type name_to_token_type(const char *tag);
char *vexa_attribute_value(VEXA_resp *resp, const char *key);
char *vexa_attribute_value_and_clear(VEXA_resp *resp, const char *key);

void vexa_print_tree(VEXA_resp *tree);
void print_tokens(Token *tokens);

// ===== Control connection, framing and events ===============================

struct VEXA_api;
typedef void (*VEXA_event_handler)(VEXA_api *api, VEXA_resp *event);
typedef void (*VEXA_detector_callback)(const char *name, int value);

// One control connection, owned by the program.
struct VEXA_api {
    int control_socket;
    char my_ip[16];
    int failsafe;
    int print_commands;
    int print_responses;
    VEXA_event_handler event_handler;
    VEXA_detector_callback detector_callback;
};

// Starts the socket layer; on failure the program ends.
void win32_specific_startup(void);

// 0 on success; -118 (host not found), -128 (no socket) or -1 (no connection).
// A failed connect leaves no socket open and control_socket at -1.
int vexa_connect(VEXA_api *api, const char *hostname, int verbose);
char *vexa_my_ip_address(VEXA_api *api);
// 0 when the unit answers ok, -1 otherwise; the control socket is closed afterwards.
int vexa_bye(VEXA_api *api);
// Sends "<nop/>"; anything but an ok answer ends the program.
void vexa_nop(VEXA_api *api);

// The next non-event answer, parsed; events read before it go to the event handler.
VEXA_resp *vexa_next_non_event(VEXA_api *api);
VEXA_resp *vexa_cmdsend(VEXA_api *api, const char *string);

void vexa_event_handler(VEXA_api *api, VEXA_resp *event);
void vexa_silent_event_handler(VEXA_api *api, VEXA_resp *event);
// The current UTC time in asctime's layout, ending in a blank instead of a line end.
void vexa_print_timestamp(void);
// The same text in a buffer of VEXA_TIMESTAMP_SIZE bytes, for a line that starts with it.
constexpr size_t VEXA_TIMESTAMP_SIZE = 50;
void vexa_timestamp(char *buffer, size_t size);
// Reads and handles one event (blocking): 0, or 1 when no message could be read.
int vexa_process_event(VEXA_api *api);
// 0 when the control connection has something to read, -1 after the time-out.
int vexa_wait_for_event(VEXA_api *api, int milliseconds);

// ===== Data sockets =========================================================
// The unit opens the data connections (or sends the datagrams); the client only
// listens on ports the system picks and names them in job commands.

// Switches a socket to non-blocking (flag 1) or blocking (flag 0) mode.
void set_nonblocking(int socket, int flag);

// A non-blocking TCP socket listening on a free port of the wildcard address; the
// port (host byte order) goes to *port_out.
int vexa_make_listen_socket(int *port_out);

// A blocking UDP socket bound to a free port of the wildcard address. Datagrams may
// come from anyone: a reader should drop those whose sender is not the unit (the
// control connection's peer).
int vexa_make_udp_socket(int *port_out);

// Waits at most 2 seconds for the unit's data connection on a listening socket and
// returns it in blocking mode. Only a connection from the control connection's peer
// is taken; any other is closed at once and the wait goes on. Every failure ends the
// program. The listening socket stays open.
int vexa_wait_for_accept(VEXA_api *api, int listen_socket);

// ===== Device commands ======================================================
// One function per device command: each sends one command and reads its one answer
// (events before it go to the event handler). Results: 0 success, negative failure.
// Lists passed in belong to the caller; lists returned by queries belong to the
// caller too and are released with vexa_free_attributes.

// Simple commands on one resource or job: 0 when the unit answers ok, else -1.
int vexa_delete(VEXA_api *api, const char *id);
int vexa_disable(VEXA_api *api, const char *name);
int vexa_enable(VEXA_api *api, const char *name, const VEXA_attribute *attributes,
                int n_attributes);
int vexa_set(VEXA_api *api, const char *name, const VEXA_attribute *attributes, int n_attributes);
int vexa_set_single(VEXA_api *api, const char *name, const char *key, const char *value);
int vexa_reset(VEXA_api *api, const char *name);
int vexa_unmap(VEXA_api *api, const char *name);

// "enable" or "set" with an attribute list; a list that does not fit in one command
// is refused with -1 and nothing is sent.
int vexa_enable_or_set(const char *command, VEXA_api *api, const char *name,
                       const VEXA_attribute *attributes, int n_attributes);

// Maps an SDH source to a new pcm source, whose name goes to `name` (cut to
// max_name - 1 characters). 0, -1 (refused) or -9 (no answer).
int vexa_map(VEXA_api *api, const char *sdh_source, char *name, int max_name);

// Queries. 0 success, -1 an answer of another shape, -9 no answer; the attribute
// query also -6 (no such attribute); text resources also the text reader's code.
int vexa_query_resource_attribute(VEXA_api *api, const char *name, const char *key, char *result,
                                  int max_result);
int vexa_query_resource(VEXA_api *api, const char *name, VEXA_attribute **attributes,
                        int *n_attributes);
// `owner` is a buffer of 20 bytes.
int vexa_query_job(VEXA_api *api, const char *id, char *owner, VEXA_attribute **attributes,
                   int *n_attributes);
void vexa_free_attributes(VEXA_attribute *attributes, int n_attributes);

// Job creation. `job_id` is a buffer of 20 bytes that receives the new job's id.
// Result 0 (job created), -1 (no answer) or -2 (refused), unless said otherwise.
// Bandwidths are 64, 56 or 48 kbit/s; timeslot lists hold 1 to 31 entries.
int vexa_new_mtp2_monitor_opt(VEXA_api *api, int tag, const char *span, const int *timeslots,
                              int n_timeslots, int bandwidth, char *job_id, const char *ip_addr,
                              int ip_port, const VEXA_attribute *attributes, int n_attributes);
int vexa_new_mtp2_monitor(VEXA_api *api, int tag, const char *span, const int *timeslots,
                          int n_timeslots, char *job_id, const char *ip_addr, int ip_port);
int vexa_new_lapd_monitor_opt(VEXA_api *api, int tag, const char *span, int ts, int bandwidth,
                              int first_bit, char *job_id, const char *ip_addr, int ip_port,
                              const VEXA_attribute *attributes, int n_attributes);
int vexa_new_lapd_monitor(VEXA_api *api, int tag, const char *span, int ts, char *job_id,
                          const char *ip_addr, int ip_port);
int vexa_new_atm_aal0_monitor(VEXA_api *api, int tag, const char *span, const int *timeslots,
                              int n_timeslots, char *job_id, const char *ip_addr, int ip_port);
int vexa_new_atm_aal2_monitor(VEXA_api *api, int tag, const char *span, const int *timeslots,
                              int n_timeslots, int vpi, int vci, char *job_id, const char *ip_addr,
                              int ip_port);
int vexa_new_atm_aal5_monitor(VEXA_api *api, int tag, const char *span, const int *timeslots,
                              int n_timeslots, int vpi, int vci, char *job_id, const char *ip_addr,
                              int ip_port);
int vexa_new_sdh_atm_aal2_monitor(VEXA_api *api, int tag, const char *sdh_source, int vpi, int vci,
                                  char *job_id, const char *ip_addr, int ip_port);
int vexa_new_sdh_atm_aal5_monitor(VEXA_api *api, int tag, const char *sdh_source, int vpi, int vci,
                                  char *job_id, const char *ip_addr, int ip_port);
int vexa_new_raw_monitor(VEXA_api *api, int tag, const char *span, int timeslot, char *job_id,
                         const char *ip_addr, int ip_port);
int vexa_new_cas_r2_mfc_detector(VEXA_api *api, int tag, const char *span, int timeslot,
                                 char *job_id, const char *ip_addr, int ip_port);
int vexa_new_cas_r2_linesig_monitor(VEXA_api *api, int tag, const char *span, int timeslot,
                                    char *job_id, const char *ip_addr, int ip_port);
int vexa_new_fr_layer(VEXA_api *api, const char *span, const int *timeslots, int n_timeslots,
                      char *job_id, const char *ip_addr, int ip_port);
// `side` is "network" or "user".
int vexa_new_lapd_layer(VEXA_api *api, int tag, const char *span, int ts, const char *side,
                        int sapi, int tei, char *job_id, const char *ip_addr, int ip_port);
int vexa_new_connection(VEXA_api *api, const char *source_span, int source_timeslot,
                        const char *sink_span, int sink_timeslot, char *job_id);
// The detectors install their callback once the unit has accepted the job.
int vexa_new_tone_detector(VEXA_api *api, const char *span, int timeslot, char *job_id,
                           VEXA_detector_callback detector_callback);
int vexa_new_level_detector(VEXA_api *api, const char *span, int ts, int threshold, char *job_id,
                            VEXA_detector_callback detector_callback);

// Player and recorder: the unit's data connection (accepted here) or -1.
int vexa_new_player(VEXA_api *api, const char *span, int timeslot, char *job_id);
int vexa_new_recorder(VEXA_api *api, const char *span, int timeslot, char *job_id);
// Wide recorder: the UDP socket the unit sends to, or -1. Drop datagrams whose sender
// is not the unit.
int vexa_new_wide_recorder(VEXA_api *api, const char *span, char *job_id);

// Waits for the message_ended event of a job; other events go to the event handler.
// Returns 0, also when the connection fails while waiting.
int vexa_wait_for_message_ended(VEXA_api *api, const char *job_id);

// ===== Programs on one timeslot =============================================

// The longest span name: "pcm" and the name fill a 20-byte buffer.
constexpr size_t VEXA_MAX_SPAN_NAME = 16;

// A longer span name ends the program at once (exit status -1) with a message.
void vexa_check_span_name(const char *span);

// Starts the socket layer and connects (a failure ends the program through die); then,
// unless `l1_is_set_up`, enables layer 1 of the span (pcm<span>, status enabled).
void vexa_connect_to_span(VEXA_api *api, const char *hostname, const char *span, int verbose,
                          int l1_is_set_up);

// ===== Firmware install and image switching =================================
// Uploads go into a resource ("system_image", "failsafe_image", "start_script"); the
// running image reports "busy" as "true". The switch restarts the unit and spans
// several connections of its own.

// Sends the install command and then the file as a message of its own with the
// content type `type`. "binary/filesystem" (a firmware image) waits for both the ok
// answer and the unit's install-done report, any other type for the ok answer only.
// 0 when the install completed; -1 otherwise (an answer other than ok is printed).
int vexa_install(VEXA_api *api, const char *name, const char *type, const char *data, int length);
// Waits for the ok answer and, when `expect_done`, the install-done report, in either
// order; other events go to the event handler. 0 or -1.
int vexa_wait_for_install_complete(VEXA_api *api, int expect_done);
// 1 if the message is the install-done report (an info event, reason "install_done").
int is_install_done_event(VEXA_resp *resp);
// Waits 10 seconds, then tries up to 60 connections 1 second apart: 0 once one
// succeeds (it is closed again), -1 after the last.
int vexa_wait_for_reboot(const char *hostname);
// Makes the unit run the image `system_name` ("system" or "failsafe"), restarting it
// if another runs; every failure ends the program.
void vexa_switch_to(const char *hostname, const char *system_name, int verbose);
