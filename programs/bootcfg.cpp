// SPDX-License-Identifier: BSD-2-Clause
// bootcfg: installs a start script (the unit's resource "start_script"). The script
// is uploaded while the unit runs its failsafe image; then the unit is switched back
// to its system image and its inventory printed.

#define VEXA_SOURCE_FILE "bootcfg"
#include "build_info.h"
#include "platform.h"
#include "vexa_api.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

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

// The script, opened and sized before the first image switch: a name that cannot be
// opened, or a file larger than an upload carries (its length is an int), must never
// leave the unit restarted into its failsafe image.
struct Script {
    platform_handle file;
    int length;
};

Script open_script(const char *path)
{
    platform_handle file = platform_open_file(path);
    int64_t size = 0;
    if (file == PLATFORM_NO_HANDLE || platform_file_size(file, &size) != 0)
        die("unable to open start script file");
    if (size > INT_MAX)
        die("start script file is too large");
    return Script{file, static_cast<int>(size)};
}

// The whole script in one new block. A script that cannot be read whole is not
// uploaded in part.
char *read_script(Script script)
{
    char *script_data = static_cast<char *>(checked_malloc(static_cast<size_t>(script.length)));
    vexa_assert(script_data);
    int got = 0;
    while (got < script.length) {
        long n = platform_read(script.file, script_data + got,
                               static_cast<size_t>(script.length - got));
        if (n <= 0)
            die("unable to open start script file");
        got += static_cast<int>(n);
    }
    platform_close(script.file);
    return script_data;
}

void upload(const char *unit, const char *path, Script script, int verbose)
{
    VEXA_api api;
    connect_or_die(&api, unit, verbose);
    fprintf(stderr, "installing start script %s\n", path);
    char *script_data = read_script(script);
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
    printf("Inventory:\n");
    for (int i = 0; i < count; i++)
        printf("  %s\n", resources[i].key ? resources[i].key : "");
    vexa_free_attributes(resources, count);
    vexa_bye(&api);
}

} // namespace

int main(int argc, char **argv)
{
    int verbose = 0;
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; first++) {
        if (argv[first][1] != 'v')
            usage();
        verbose = 1;
    }
    if (argc - first != 2)
        usage();
    const char *unit = argv[first];
    const char *path = argv[first + 1];
    win32_specific_startup();
    Script script = open_script(path);
    vexa_switch_to(unit, "failsafe", 1);
    upload(unit, path, script, verbose);
    vexa_switch_to(unit, "system", 1);
    print_inventory(unit);
    return 0;
}
