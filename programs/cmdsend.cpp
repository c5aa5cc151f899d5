// SPDX-License-Identifier: BSD-2-Clause
// cmdsend: sends one raw XML command to a unit and shows the answer through the
// library's echo of commands and answers, on the error stream.

#define VEXA_SOURCE_FILE "cmdsend"
#include "build_info.h"
#include "vexa_api.h"

#include <cstdio>
#include <cstdlib>

static void usage(void)
{
    fprintf(stderr, "cmdsend git_head: %s build_hostname: %s\n", git_head, build_hostname);
    fputs("\n"
          "cmdsend <VEXA-IP> <command>\n"
          "\n"
          "Send a raw XML command to a VEXA and print the result.\n"
          "\n"
          "<VEXA-IP> is the VEXA's IP address or hostname\n"
          "<command> is an XML command, as per the VEXA API manual.\n"
          "Example:\n"
          "./cmdsend 172.16.1.10 \"<query verbose='true'><job id='ldmo137'/></query>\"\n",
          stderr);
}

// Connect with the echo on, send the command, read its answer, say goodbye. The
// answer itself is not looked at: the echo has shown it.
static int send_one_command(const char *host, const char *command)
{
    win32_specific_startup();
    VEXA_api api;
    if (vexa_connect(&api, host, 1) != 0)
        die("Unable to connect to the VEXA. Giving up.");
    VEXA_resp *answer = vexa_cmdsend(&api, command);
    if (answer)
        vexa_free_resp(answer);
    vexa_bye(&api);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        usage();
        exit(-1);
    }
    return send_one_command(argv[1], argv[2]);
}
