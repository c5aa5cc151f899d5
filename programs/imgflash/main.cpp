// SPDX-License-Identifier: BSD-2-Clause
// imgflash: checks a firmware release against the unit and installs it into one of
// the unit's two firmware images. An image is written only while the unit runs the
// other one: the unit is switched to the other image, the release written, and the
// unit switched to the image just written. Both versions are reported before and after.

#define VEXA_SOURCE_FILE "imgflash"
#include "build_info.h"
#include "progress.h"
#include "versions.h"
#include "vexa_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

struct Options {
    int failsafe;   // -f: install into the failsafe image
    int no_checks;  // -n: skip the release checks
    int verbose;    // -v: trace the connections made here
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
    const VEXA_option letters[] = {{'f', &options.failsafe, VEXA_FLAG},
                                   {'n', &options.no_checks, VEXA_FLAG},
                                   {'v', &options.verbose, VEXA_FLAG}};
    int first = vexa_read_options(argc, argv, letters, std::size(letters), VEXA_EVERY_LETTER);
    if (first < 0 || argc - first != 2)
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
    vexa_print_unit_text(stdout, format, version);
}

void report_versions(const Options *options)
{
    VEXA_api api;
    connect_or_die(&api, options);
    print_version(&api, "system_image", "  Current system image version: %s\n");
    print_version(&api, "failsafe_image", "Current failsafe image version: %s\n");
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
        vexa_show_safely(architecture);  // the unit's text; the file name is the user's
        vexa_print(stderr, "Architecture is %s, release filename is '%s'\n", architecture, release);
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

// Reads the release, opened and sized before the first image switch, into one block.
// A release that cannot be read whole, or an empty one, stops the install at the
// check below.
char *read_release(VEXA_whole_file release)
{
    char *data = vexa_read_whole_file(release);
    int result = data != nullptr && release.length > 0;
    vexa_assert(result == 1);
    return data;
}

void install_release(const Options *options, VEXA_whole_file release)
{
    const char *image = options->failsafe ? "failsafe_image" : "system_image";
    VEXA_api api;
    connect_or_die(&api, options);
    fprintf(stderr, "installing software image %s\n", options->filename);
    char *data = read_release(release);
    int result = vexa_set_single(&api, image, "locked", "false");
    vexa_assert(result == 0);
    progress_start();  // the upload's line, on a terminal
    result = vexa_install(&api, image, "binary/filesystem", data, release.length);
    free(data);
    if (result != 0)
        die("install failed");
    vexa_bye(&api);
}

}  // namespace

int main(int argc, char **argv)
{
    Options options = read_options(argc, argv);
    win32_specific_startup();
    report_versions(&options);
    const char *target = options.failsafe ? "failsafe" : "system";
    const char *running = options.failsafe ? "system" : "failsafe";
    if (!options.no_checks)
        check_release(&options, release_name(options.filename), running);
    // A name that cannot be opened, or a file larger than an upload carries, must never
    // leave the unit restarted into its other image.
    VEXA_whole_file release = vexa_open_whole_file(
        options.filename, "unable to open software image file", "software image file is too large");
    vexa_switch_to(options.unit, running, 1);
    install_release(&options, release);
    vexa_switch_to(options.unit, target, 1);
    report_versions(&options);
    return 0;
}
