// SPDX-License-Identifier: BSD-2-Clause
// bootcfg: installs a start script (the unit's resource "start_script"). The script
// is uploaded while the unit runs its failsafe image; then the unit is switched back
// to its system image and its inventory printed.

#define VEXA_SOURCE_FILE "bootcfg"
#include "build_info.h"
#include "vexa_api.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace {

// The synopsis leaves -v out, though -v works.
[[noreturn]] void usage(void)
{
    fprintf(stderr, "bootcfg git_head: %s build_hostname: %s\n", git_head, build_hostname);
    fputs("\n"
          "bootcfg <VEXA-IP> <filename>\n"
          "\n"
          "Installs a start script on a VEXA\n"
          "\n"
          "-v: print the API commands and responses (verbose)\n"
          "<VEXA-IP> is the VEXA's IP address or hostname\n"
          "<filename> is a file containing an XML start script\n"
          "\n"
          "Typical invocation: \n"
          "    ./bootcfg 172.16.1.10 /tmp/start.xml\n"
          "\n",
          stderr);
    exit(-1);
}

void connect_or_die(VEXA_api *api, const char *unit, int verbose)
{
    if (vexa_connect(api, unit, verbose) != 0)
        die("Unable to connect to the VEXA. Giving up.");
}

// The script was opened and sized before the first image switch; one that cannot be
// read whole is not uploaded in part.
void upload(const char *unit, const char *path, VEXA_whole_file script, int verbose)
{
    VEXA_api api;
    connect_or_die(&api, unit, verbose);
    fprintf(stderr, "installing start script %s\n", path);
    char *script_data = vexa_read_whole_file(script);
    if (script_data == nullptr)
        die("unable to open start script file");
    int result = vexa_install(&api, "start_script", "binary/file", script_data, script.length);
    free(script_data);
    if (result != 0)
        die("install failed");
    vexa_bye(&api);
}

void print_inventory(const char *unit)
{
    VEXA_api api;
    connect_or_die(&api, unit, 0);
    VEXA_attribute *resources = nullptr;
    int count = 0;
    if (vexa_query_resource(&api, "inventory", &resources, &count) != 0)
        die("Unable to query the VEXA inventory. Giving up.");
    vexa_print(stdout, "Inventory:\n");
    for (int i = 0; i < count; i++)
        vexa_print_unit_text(stdout, "  %s\n", resources[i].key ? resources[i].key : "");
    vexa_free_attributes(resources, count);
    vexa_bye(&api);
}

}  // namespace

int main(int argc, char **argv)
{
    int verbose = 0;
    const VEXA_option options[] = {{'v', &verbose, VEXA_FLAG}};
    int first = vexa_read_options(argc, argv, options, std::size(options), VEXA_FIRST_LETTER);
    if (first < 0 || argc - first != 2)
        usage();
    const char *unit = argv[first];
    const char *path = argv[first + 1];
    win32_specific_startup();
    // A name that cannot be opened, or a file larger than an upload carries, must never
    // leave the unit restarted into its failsafe image.
    VEXA_whole_file script = vexa_open_whole_file(path, "unable to open start script file",
                                                  "start script file is too large");
    vexa_switch_to(unit, "failsafe", 1);
    upload(unit, path, script, verbose);
    vexa_switch_to(unit, "system", 1);
    print_inventory(unit);
    return 0;
}
