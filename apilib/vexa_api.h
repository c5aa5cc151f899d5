#pragma once
// The API library: one control connection to a Vexa unit, the framing of commands
// and answers, events, data sockets, the XML answer parser and one function per
// device command. Plain records and free functions; the library keeps no state of
// its own outside the records its callers pass.

#include <cstddef>
#include <cstdint>

#include "vexa_assert.h"

// ===== Checked helpers and diagnostics ====================================

// Prints the message, "Press ^c (or wait 30 seconds)", waits 30 seconds and ends
// the program with exit status -1.
[[noreturn]] void die(const char *message);

void sleep_seconds(int seconds);

void *checked_malloc(size_t size);
void *checked_realloc(void *block, size_t size);

// Decimal conversion; anything after the number ends the program.
int checked_atoi(const char *text);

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
int vexa_connect(VEXA_api *api, const char *hostname, int verbose);
char *vexa_my_ip_address(VEXA_api *api);
int vexa_bye(VEXA_api *api);
void vexa_nop(VEXA_api *api);

// The next non-event answer, parsed; events read before it go to the event handler.
VEXA_resp *vexa_next_non_event(VEXA_api *api);
VEXA_resp *vexa_cmdsend(VEXA_api *api, const char *string);

void vexa_event_handler(VEXA_api *api, VEXA_resp *event);
void vexa_silent_event_handler(VEXA_api *api, VEXA_resp *event);
void vexa_print_timestamp(void);
int vexa_process_event(VEXA_api *api);
int vexa_wait_for_event(VEXA_api *api, int milliseconds);

// ===== Data sockets =========================================================

// ===== Device commands ======================================================
