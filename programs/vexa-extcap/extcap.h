// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// vexa-extcap: Wireshark's extcap interface to a Vexa unit. Wireshark asks it for its
// interface, link type and capture options, then starts it with the options of its
// capture dialog and a FIFO to write pcapng into; sigtap's own code runs the capture.

#include "sigtap_core.h"

#include <cstdio>

// The one interface this program offers, as Wireshark lists it.
constexpr const char EXTCAP_INTERFACE[] = "vexa";
// The dialog's Span or SDH path selector (its arg number), and its value that leaves the
// channels to the Channels text.
constexpr int SPAN_ARG = 11;
constexpr const char SPAN_FROM_CHANNELS[] = "text";

enum Extcap_step {
    STEP_NONE,             // nothing asked: the help text
    STEP_VERSION,          // --extcap-version alone
    STEP_INTERFACES,       // --extcap-interfaces
    STEP_DLTS,             // --extcap-dlts
    STEP_CONFIG,           // --extcap-config
    STEP_CAPTURE,          // --capture
    STEP_HELP,             // --help
    STEP_PROGRAM_VERSION,  // --version
    STEP_FILTER_CHECK,     // --extcap-capture-filter alone: Wireshark's check of a filter
    STEP_RELOAD,           // --extcap-config --extcap-reload-option: a selector's values
};

// The levels of Wireshark's own log, most important first; a log at one level shows
// that level and the ones above it.
enum Log_level {
    LOG_ERROR,
    LOG_CRITICAL,
    LOG_WARNING,
    LOG_MESSAGE,  // the default
    LOG_INFO,     // the set-up's steps
    LOG_DEBUG,    // and every command to the unit and every answer and event from it
    LOG_NOISY,
};

// What Wireshark asked for, with the capture dialog's values as given (NULL: not given).
struct Extcap_request {
    Extcap_step step;
    const char *interface;
    const char *fifo;
    const char *capture_filter;
    const char *unit;
    char *channels;  // split into words in place: the channels keep pointers into it
    const char *protocol;
    const char *atm;
    const char *bandwidth;
    const char *reload_option;  // the option whose values Wireshark reloads
    const char *span;           // the Span or SDH path selector's value
    const char *timeslots;
    int drop_fisu;
    int esnf;
    int skip_l1;
    int monitor_20db;
    Log_level log_level;
    const char *log_file;    // NULL: the log goes to the error stream
    const char *control_in;  // Wireshark's toolbar pipes (NULL: no toolbar, as tshark)
    const char *control_out;
};

// Reads the command line; stops the program with a message when it cannot be read.
void read_request(int argc, char **argv, Extcap_request *request);

void print_help(FILE *stream);
void print_version(void);
void print_program_version(void);
void print_interfaces(void);
// The link type of the protocol --protocol chooses (MTP-2 when not given).
void print_dlts(const char *protocol);
// The capture options of `interface`; a unit of the units file has its address filled in.
void print_config(const char *interface);
// The values of the selector `option` names, from the unit at `unit` (reload.cpp).
void print_reload(const char *option, const char *unit);
// The interface asked for: "vexa" or a unit of the units file, whose address becomes
// the unit address unless the dialog gives one; stops the program for any other.
void read_interface(Extcap_request *request);

// The capture filters the unit honours (capture_filter.cpp): 1 when `filter` (NULL: none)
// is one, and what it asks of the unit; check_capture_filter answers Wireshark's check
// (nothing for a filter taken, else one line saying why); refuse_capture_filter stops
// the program with that reason.
int read_capture_filter(const char *filter, int *drop_fisu);
void check_capture_filter(const char *filter);
[[noreturn]] void refuse_capture_filter(const char *filter);

// Fills the capture options from the dialog's values; stops the program with a message
// when they do not describe a capture.
void dialog_to_options(Extcap_request *request, Capture_options *options);

// The program's messages (diagnostics.cpp). start_diagnostics comes first: from then
// on die and a failed check show their message on the error stream at once (no pause),
// with the unit's last answer while the capture is set up.
void start_diagnostics(void);
// From now on a signal that ends the program names itself and what the program was
// doing (setting the capture up, capturing) on the error stream.
void report_signals(void);
// 1 and the level when `word` names one (error, critical, warning, message, info,
// debug, noisy).
int read_log_level(const char *word, Log_level *level);
// Logs from now on at `level`, into the file at `path` (added to) or, with none, on
// the error stream: there, lines below a warning are held and shown only before a
// message that ends the program, so that a capture that ends well leaves no error.
void start_log(Log_level level, const char *path);
// The local time of day as the log shows it ("14:05:09", into `clock`, room for 9 bytes);
// returns the microseconds within the second.
long local_clock(char *clock, size_t size);
[[gnu::format(printf, 2, 3)]] void log_text(Log_level level, const char *format, ...);
// While `address` is given, a failure to connect to the unit shows the address and the
// system's reason on the line before its message; NULL once connected.
void set_connecting_to(const char *address);
// The set-up is done: the capture runs.
void setup_done(void);

// The toolbar while capturing (toolbar.cpp): its controls, as --extcap-interfaces
// lists them; the pipes Wireshark passes, used without ever waiting (nothing happens
// without them); the capture's log lines and the unit's events (an event of layer 1 or
// an alarm in the status bar too); toolbar_poll reads Wireshark's messages and sends
// what waits, between two runs of the capture.
void print_controls(void);
void start_toolbar(const char *control_in, const char *control_out);
void toolbar_log(const char *text);
void toolbar_status(const char *text);
void toolbar_unit_text(const char *xml);
void toolbar_poll(void);

// Opens the FIFO, reads the dialog's values into sigtap's options, sets the capture up
// on the unit and writes pcapng into the FIFO until Wireshark asks the program to end;
// then writes what it still holds and returns.
void run_live_capture(Extcap_request *request);
