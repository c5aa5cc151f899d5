// SPDX-License-Identifier: BSD-2-Clause
// The command line Wireshark gives: one step (--extcap-interfaces, --capture, ...) and
// the capture dialog's values, each "--name value" or "--name=value".

#define VEXA_SOURCE_FILE "vexa-extcap"
#include "extcap.h"

#include <cstdio>
#include <cstring>

namespace {

struct Step_option {
    const char *name;
    Extcap_step step;
};

const Step_option step_options[] = {
    {"--extcap-interfaces", STEP_INTERFACES},
    {"--extcap-dlts", STEP_DLTS},
    {"--extcap-config", STEP_CONFIG},
    {"--capture", STEP_CAPTURE},
    {"--help", STEP_HELP},
    {"--version", STEP_PROGRAM_VERSION},
};

struct Value_option {
    const char *name;
    const char **value;
};

struct Flag_option {
    const char *name;
    int *flag;
};

// The text after "--name=", or NULL when `argument` is not that option.
const char *inline_value(const char *argument, const char *name)
{
    size_t n = strlen(name);
    return strncmp(argument, name, n) == 0 && argument[n] == '=' ? argument + n + 1 : nullptr;
}

[[noreturn]] void refuse(const char *what, const char *argument)
{
    char message[200];
    snprintf(message, sizeof message, "vexa-extcap: %s %.100s", what, argument);
    die(message);
}

// Reads one value option at argv[*i] (advancing *i past its value); 0 if it is none.
int read_value_option(const Value_option *table, size_t count, int argc, char **argv, int *i)
{
    for (size_t k = 0; k < count; k++) {
        const char *value = inline_value(argv[*i], table[k].name);
        if (value == nullptr && strcmp(argv[*i], table[k].name) == 0) {
            if (*i + 1 >= argc)
                refuse("option needs a value:", argv[*i]);
            value = argv[++*i];
        }
        if (value != nullptr) {
            *table[k].value = value;
            return 1;
        }
    }
    return 0;
}

int read_flag_option(const Flag_option *table, size_t count, const char *argument)
{
    for (size_t k = 0; k < count; k++) {
        if (strcmp(argument, table[k].name) == 0) {
            *table[k].flag = 1;
            return 1;
        }
    }
    return 0;
}

int read_step_option(const char *argument, Extcap_request *request)
{
    for (const auto &s : step_options) {
        if (strcmp(argument, s.name) == 0) {
            request->step = s.step;
            return 1;
        }
    }
    return 0;
}

}  // namespace

void read_request(int argc, char **argv, Extcap_request *request)
{
    *request = Extcap_request{};
    const char *version = nullptr;  // Wireshark's own version; nothing depends on it
    const char *channels = nullptr;
    const char *log_level = nullptr;
    const Value_option values[] = {
        {"--extcap-interface", &request->interface},
        {"--extcap-version", &version},
        {"--fifo", &request->fifo},
        {"--extcap-capture-filter", &request->capture_filter},
        {"--unit", &request->unit},
        {"--channels", &channels},
        {"--protocol", &request->protocol},
        {"--atm", &request->atm},
        {"--bandwidth", &request->bandwidth},
        {"--extcap-reload-option", &request->reload_option},
        {"--span", &request->span},
        {"--timeslots", &request->timeslots},
        {"--log-level", &log_level},
        {"--log-file", &request->log_file},
        {"--extcap-control-in", &request->control_in},
        {"--extcap-control-out", &request->control_out},
    };
    const Flag_option flags[] = {
        {"--drop-fisu", &request->drop_fisu},
        {"--esnf", &request->esnf},
        {"--skip-l1", &request->skip_l1},
        {"--monitor-20db", &request->monitor_20db},
    };
    int asked_version = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--extcap-version") == 0) {
            asked_version = 1;
            continue;
        }
        if (!read_step_option(argv[i], request) &&
            !read_value_option(values, sizeof values / sizeof values[0], argc, argv, &i) &&
            !read_flag_option(flags, sizeof flags / sizeof flags[0], argv[i]))
            refuse("unknown option", argv[i]);
    }
    if (request->step == STEP_NONE && asked_version)
        request->step = STEP_VERSION;
    if (request->step == STEP_NONE && request->capture_filter != nullptr)
        request->step = STEP_FILTER_CHECK;
    if (request->step == STEP_CONFIG && request->reload_option != nullptr)
        request->step = STEP_RELOAD;
    request->channels = const_cast<char *>(channels);  // an argument of main: writable
    request->log_level = LOG_MESSAGE;
    if (log_level != nullptr && !read_log_level(log_level, &request->log_level))
        refuse("the log level is one of error, critical, warning, message, info, debug, "
               "noisy, not",
               log_level);
}
