// SPDX-License-Identifier: BSD-2-Clause
// vexa-extcap: a Vexa unit as a capture interface of Wireshark.

#define VEXA_SOURCE_FILE "vexa-extcap"
#include "extcap.h"

int main(int argc, char **argv)
{
    // Wireshark shows the error stream as the capture's error: every message at once,
    // no pause.
    start_diagnostics();
    win32_specific_startup();

    Extcap_request request;
    read_request(argc, argv, &request);
    start_log(request.log_level, request.log_file);
    switch (request.step) {
    case STEP_NONE:  // a wrong command line: the help text as usage, status -1
        print_help(stderr);
        return -1;
    case STEP_HELP: print_help(stdout); break;
    case STEP_VERSION: print_version(); break;
    case STEP_PROGRAM_VERSION: print_program_version(); break;
    case STEP_INTERFACES: print_interfaces(); break;
    case STEP_DLTS: print_dlts(request.protocol); break;
    case STEP_CONFIG: print_config(request.interface); break;
    case STEP_CAPTURE: run_live_capture(&request); break;
    case STEP_FILTER_CHECK: check_capture_filter(request.capture_filter); break;
    case STEP_RELOAD:
        read_interface(&request);
        print_reload(request.reload_option, request.unit);
        break;
    }
    return 0;
}
