// SPDX-License-Identifier: BSD-2-Clause
// taskinfo: prints the attributes of one job on a unit, named by its job id.

#define VEXA_SOURCE_FILE "taskinfo"
#include "build_info.h"
#include "vexa_api.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

static void usage(void)
{
    fprintf(stderr, "taskinfo git_head: %s build_hostname: %s\n", git_head, build_hostname);
    fputs("\n"
          "taskinfo [-v] <VEXA-IP> <id>\n"
          "\n"
          "Query job attributes on a VEXA.\n"
          "\n"
          "-v: print the API commands and responses (verbose)\n"
          "<VEXA-IP> is the VEXA's IP address or hostname\n"
          "<id> is the ID of a job (hint: the 'schedule' resource is a list of jobs)\n"
          "Examples:\n"
          "./taskinfo 172.16.1.10 m2mo3\n",
          stderr);
    exit(-1);
}

static const char *or_empty(const char *text)
{
    return text ? text : "";
}

// Queries the job and prints its attributes as name=value lines; the owner is not
// printed.
static void print_job(VEXA_api *api, const char *id)
{
    char owner[20];
    VEXA_attribute *list = nullptr;
    int count = 0;
    if (vexa_query_job(api, id, owner, &list, &count) != 0) {
        fprintf(stderr, "unable to query %s\n", id);
        vexa_bye(api);
        exit(-1);
    }
    if (count == 0)
        vexa_print(stdout, "%s has no attributes\n", id);
    for (int i = 0; i < count; i++)
        vexa_print_unit_text(stdout, "%s=%s\n", or_empty(list[i].key), or_empty(list[i].value));
    vexa_free_attributes(list, count);
}

int main(int argc, char **argv)
{
    int verbose = 0;
    const VEXA_option options[] = {{'v', &verbose, VEXA_FLAG}};
    int first = vexa_read_options(argc, argv, options, std::size(options), VEXA_FIRST_LETTER);
    if (first < 0 || argc - first != 2)
        usage();

    win32_specific_startup();
    VEXA_api api;
    if (vexa_connect(&api, argv[first], verbose) != 0)
        die("Unable to connect to the VEXA. Giving up.");
    api.event_handler = vexa_silent_event_handler;
    print_job(&api, argv[first + 1]);
    vexa_bye(&api);
    return 0;
}
