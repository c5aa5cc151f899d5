// imgflash: checks a firmware release against the unit and installs it into one of
// the unit's two firmware images. An image is written only while the unit runs the
// other one: the unit is switched to the other image, the release written, and the
// unit switched to the image just written. Both versions are reported before and after.

#define VEXA_SOURCE_FILE "imgflash"
#include "build_info.h"
#include "versions.h"
#include "vexa_api.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct Options {
    int failsafe;       // -f: install into the failsafe image
    int no_checks;      // -n: skip the release checks
    int verbose;        // -v: trace the connections made here
    const char *unit;
    const char *filename;
};

[[noreturn]] void usage(void)
{
    fprintf(stderr, "imgflash git_head: %s build_hostname: %s\n", git_head, build_hostname);
    fputs("\n"
          "imgflash [-f] [-n] [-v] <VEXA-IP> <filename>\n"
          "\n"
          "installs a software image on a VEXA\n"
          "\n"
          "-f: Install to failsafe image\n"
          "-n: No sanity checks (do not check for impossible upgrades)\n"
          "-v: print the API commands and responses (verbose)\n"
          "<VEXA-IP> is the VEXA's IP address or hostname\n"
          "<filename> is the firmware image from https://www.melquor.example/firmware/\n"
          "\n"
          "Example: \n"
          "    ./imgflash 172.16.1.10 vexa2_system_33c.vexa\n"
          "\n",
          stderr);
    die("");
}

Options read_options(int argc, char **argv)
{
    Options options = {0, 0, 0, nullptr, nullptr};
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; first++) {
        for (const char *letter = argv[first] + 1; *letter; letter++) {
            if (*letter == 'f')
                options.failsafe = 1;
            else if (*letter == 'n')
                options.no_checks = 1;
            else if (*letter == 'v')
                options.verbose = 1;
            else
                usage();
        }
    }
    if (argc - first != 2)
        usage();
    options.unit = argv[first];
    options.filename = argv[first + 1];
    return options;
}

void connect_or_die(VEXA_api *api, const Options *options)
{
    if (vexa_connect(api, options->unit, options->verbose) != 0)
        die("unable to connect to VEXA");
}

void print_version(VEXA_api *api, const char *image, const char *format)
{
    char version[1000];
    int result = vexa_query_resource_attribute(api, image, "version", version, sizeof version);
    vexa_assert(result == 0);
    printf(format, version);
}

void report_versions(const Options *options)
{
    VEXA_api api;
    connect_or_die(&api, options);
    print_version(&api, "system_image", "  Current system image version: %s\n");
    print_version(&api, "failsafe_image", "Current failsafe image version: %s\n");
    // Handed over at once: a later stop in die, interrupted, would lose it otherwise.
    fflush(stdout);
    vexa_bye(&api);
}

// ---- release checks -------------------------------------------------------------

// The path without its directories.
const char *release_name(const char *path)
{
    const char *name = path;
    for (const char *c = path; *c; c++)
        if (*c == '/' || *c == '\\')
            name = c + 1;
    return name;
}

void check_release(const Options *options, const char *release, const char *running_image)
{
    if (strstr(release, "_failsafe_") && !options->failsafe)
        die("Refusing to install a failsafe image unless -f is given");
    if (strstr(release, "_system_") && options->failsafe)
        die("Refusing to install a system image when -f is given");
    VEXA_api api;
    connect_or_die(&api, options);
    char architecture[1000];
    int result = vexa_query_resource_attribute(&api, "board", "architecture", architecture,
                                               sizeof architecture);
    vexa_assert(result == 0);
    if (!same_family(architecture, release)) {
        fprintf(stderr, "Architecture is %s, release filename is '%s'\n", architecture, release);
        die("Release filename is not reasonable for this hardware.");
    }
    char image[1000];
    snprintf(image, sizeof image, "%s_image", running_image);
    char version[1000];
    result = vexa_query_resource_attribute(&api, image, "version", version, sizeof version);
    // An image without a version, or with an empty one, holds no firmware to boot.
    if (result == -6 || (result == 0 && version[0] == '\0'))
        die("Upgrade would require booting to an 'empty' firmware image");
    vexa_assert(result == 0);
    if (!versions_compatible(architecture, options->failsafe, version, release))
        die("Upgrade would fail because of version dependencies (consider -n)");
    vexa_bye(&api);
}

// ---- installation ---------------------------------------------------------------

// The whole file in one new block; its length goes to *length.
char *read_release(const char *path, int *length)
{
    FILE *file = fopen(path, "rb");
    if (file == nullptr)
        die("unable to open software image file");
    long size = fseek(file, 0, SEEK_END) == 0 ? ftell(file) : -1;
    if (size < 0)
        die("unable to open software image file");
    // The upload's length is an int.
    if (size > INT_MAX)
        die("software image file is too large");
    rewind(file);
    char *data = static_cast<char *>(checked_malloc(static_cast<size_t>(size)));
    size_t result = fread(data, static_cast<size_t>(size), 1, file);
    vexa_assert(result == 1);
    fclose(file);
    *length = static_cast<int>(size);
    return data;
}

void install_release(const Options *options)
{
    const char *image = options->failsafe ? "failsafe_image" : "system_image";
    VEXA_api api;
    connect_or_die(&api, options);
    fprintf(stderr, "installing software image %s\n", options->filename);
    int length = 0;
    char *data = read_release(options->filename, &length);
    int result = vexa_set_single(&api, image, "locked", "false");
    vexa_assert(result == 0);
    result = vexa_install(&api, image, "binary/filesystem", data, length);
    free(data);
    if (result != 0)
        die("install failed");
    vexa_bye(&api);
}

} // namespace

int main(int argc, char **argv)
{
    Options options = read_options(argc, argv);
    win32_specific_startup();
    report_versions(&options);
    const char *target = options.failsafe ? "failsafe" : "system";
    const char *running = options.failsafe ? "system" : "failsafe";
    if (!options.no_checks)
        check_release(&options, release_name(options.filename), running);
    vexa_switch_to(options.unit, running, 1);
    install_release(&options);
    vexa_switch_to(options.unit, target, 1);
    report_versions(&options);
    return 0;
}
