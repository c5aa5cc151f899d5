// SPDX-License-Identifier: BSD-2-Clause
// resattr: lists a unit's resources, prints a resource's attributes (all or one),
// or sets attribute/value pairs of a resource in one command.

#define VEXA_SOURCE_FILE "resattr"
#include "build_info.h"
#include "vexa_api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

// At most this many arguments in all (the program's name counted) for a set.
static const int MAX_SET_ARGUMENTS = 99;

static void usage(void)
{
    fprintf(stderr, "resattr git_head: %s build_hostname: %s\n", git_head, build_hostname);
    fputs("\n"
          "resattr [-v] <VEXA-IP> <resource> [<attribute> [<value>]]\n"
          "\n"
          "Query or set resource parameters on a VEXA.\n"
          "\n"
          "If no <value> is given, just query the VEXA.\n"
          "If a <value> _is_ given, set the attribute to the value.\n"
          "Multiple <attribute> <value> pairs may be given.\n"
          "\n"
          "-v: print the API commands and responses (verbose)\n"
          "<VEXA-IP> is the VEXA's IP address or hostname\n"
          "<resource> is a resource on the VEXA (hint: try 'inventory')\n"
          "<attribute> is one of the resource's attributes\n"
          "Examples:\n"
          "./resattr 172.16.1.10 inventory\n"
          "./resattr 172.16.1.10 eth1\n"
          "./resattr 172.16.1.10 board temperature\n"
          "./resattr 172.16.1.10 pcm1A\n"
          "./resattr 172.16.1.10 pcm1A code_violation\n"
          "./resattr 172.16.1.10 pcm1A status enabled\n"
          "./resattr 172.16.1.10 pcm1A status enabled framing multiframe\n",
          stderr);
    exit(-1);
}

static const char *or_empty(const char *text)
{
    return text ? text : "";
}

// Prints a query's list: resource names for the inventory, otherwise name=value
// lines, only those of `attribute` when one is given. Returns the lines printed.
static int print_list(const char *resource, const char *attribute, const VEXA_attribute *list,
                      int count)
{
    int printed = 0;
    for (int i = 0; i < count; i++) {
        const char *key = or_empty(list[i].key);
        if (strcmp(resource, "inventory") == 0) {
            vexa_print_unit_text(stdout, "%s\n", key);
        } else if (!attribute || strcmp(key, attribute) == 0) {
            vexa_print_unit_text(stdout, "%s=%s\n", key, or_empty(list[i].value));
        } else {
            continue;
        }
        printed++;
    }
    return printed;
}

static void query_and_print(VEXA_api *api, const char *resource, const char *attribute)
{
    VEXA_attribute *list = nullptr;
    int count = 0;
    if (vexa_query_resource(api, resource, &list, &count) != 0) {
        fprintf(stderr, "unable to query %s\n", resource);
        vexa_bye(api);
        exit(-1);
    }
    int printed = print_list(resource, attribute, list, count);
    if (attribute && printed == 0 && strcmp(resource, "inventory") != 0)
        fprintf(stderr, "Warning: resource %s does not have an attribute called %s\n", resource,
                attribute);
    vexa_free_attributes(list, count);
}

// Sets the attribute/value pairs that follow the resource in one command; a last
// attribute without a value is ignored.
static void set_pairs(VEXA_api *api, const char *resource, char **pair_args, int n_pair_args)
{
    VEXA_attribute pairs[100];
    int n_pairs = n_pair_args / 2;
    for (int i = 0; i < n_pairs; i++)
        pairs[i] = {pair_args[2 * i], pair_args[2 * i + 1]};
    if (vexa_set(api, resource, pairs, n_pairs) != 0) {
        fprintf(stderr, "failed to set attributes on %s\n", resource);
        exit(1);
    }
}

int main(int argc, char **argv)
{
    int verbose = 0;
    const VEXA_option options[] = {{'v', &verbose, VEXA_FLAG}};
    int first = vexa_read_options(argc, argv, options, std::size(options), VEXA_FIRST_LETTER);
    int n_args = argc - first;
    if (first < 0 || n_args < 1)
        usage();

    win32_specific_startup();
    VEXA_api api;
    if (vexa_connect(&api, argv[first], verbose) != 0)
        die("Unable to connect to the VEXA. Giving up.");
    api.event_handler = vexa_silent_event_handler;

    if (n_args == 1) {
        fprintf(stderr, "no resource given, printing inventory\n");
        query_and_print(&api, "inventory", nullptr);
    } else if (n_args <= 3) {
        query_and_print(&api, argv[first + 1], n_args == 3 ? argv[first + 2] : nullptr);
    } else {
        if (argc > MAX_SET_ARGUMENTS)
            die("Too many name/value pairs. Abort.");
        set_pairs(&api, argv[first + 1], argv + first + 2, n_args - 2);
    }
    vexa_bye(&api);
    return 0;
}
