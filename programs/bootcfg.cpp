// bootcfg: installs a start script (the unit's resource "start_script"). The script
// is uploaded while the unit runs its failsafe image; then the unit is switched back
// to its system image and its inventory printed.

#define VEXA_SOURCE_FILE "bootcfg"
#include "build_info.h"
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

// The whole file in one new block; its length goes to *length.
char *read_script(const char *path, int *length)
{
    FILE *file = fopen(path, "rb");
    if (file == nullptr)
        die("unable to open start script file");
    long size = fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1;
    // A file without an end position, or one that cannot be read whole, is not
    // uploaded in part.
    if (size < 0 || size > INT_MAX)
        die("unable to open start script file");
    rewind(file);
    char *script_data = static_cast<char *>(checked_malloc(static_cast<size_t>(size)));
    vexa_assert(script_data);
    size_t got = fread(script_data, 1, static_cast<size_t>(size), file);
    fclose(file);
    if (got != static_cast<size_t>(size))
        die("unable to open start script file");
    *length = static_cast<int>(size);
    return script_data;
}

void upload(const char *unit, const char *path, int verbose)
{
    VEXA_api api;
    connect_or_die(&api, unit, verbose);
    fprintf(stderr, "installing start script %s\n", path);
    int length = 0;
    char *script_data = read_script(path, &length);
    int result = vexa_install(&api, "start_script", "binary/file", script_data, length);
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
    vexa_switch_to(unit, "failsafe", 1);
    upload(unit, path, verbose);
    vexa_switch_to(unit, "system", 1);
    print_inventory(unit);
    return 0;
}
