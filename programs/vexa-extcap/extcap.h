#pragma once
// vexa-extcap: Wireshark's extcap interface to a Vexa unit. Wireshark asks it for its
// interface, link type and capture options, then starts it with the options of its
// capture dialog and a FIFO to write pcapng into; sigtap's own code runs the capture.

#include "options.h"

#include <cstdio>

// The one interface this program offers, as Wireshark lists it.
constexpr const char EXTCAP_INTERFACE[] = "vexa";

enum Extcap_step {
    STEP_NONE,         // nothing asked: the help text
    STEP_VERSION,      // --extcap-version alone
    STEP_INTERFACES,   // --extcap-interfaces
    STEP_DLTS,         // --extcap-dlts
    STEP_CONFIG,       // --extcap-config
    STEP_CAPTURE,      // --capture
    STEP_HELP,         // --help
};

// What Wireshark asked for, with the capture dialog's values as given (NULL: not given).
struct Extcap_request {
    Extcap_step step;
    const char *interface;
    const char *fifo;
    const char *capture_filter;
    const char *unit;
    char *channels;    // split into words in place: the channels keep pointers into it
    const char *protocol;
    const char *atm;
    const char *bandwidth;
    int drop_fisu;
    int esnf;
    int skip_l1;
    int monitor_20db;
};

// Reads the command line; stops the program with a message when it cannot be read.
void read_request(int argc, char **argv, Extcap_request *request);

void print_help(FILE *stream);
void print_version(void);
void print_interfaces(void);
void print_dlts(void);
void print_config(void);

// Fills the capture options from the dialog's values; stops the program with a message
// when they do not describe a capture.
void dialog_to_options(Extcap_request *request, Capture_options *options);

// From now on until drop_setup_errors the unit's answers are echoed into a held error
// stream; if the program ends meanwhile (a refused set-up), the last answer and the
// messages are shown on the real one.
void hold_setup_errors(VEXA_api *api);
void drop_setup_errors(VEXA_api *api);

// Opens the FIFO, reads the dialog's values into sigtap's options, sets the capture up
// on the unit and writes pcapng into the FIFO until Wireshark asks the program to end;
// then writes what it still holds and returns.
void run_live_capture(Extcap_request *request);
