// SPDX-License-Identifier: BSD-2-Clause
// Uploading a file to the unit (a firmware image or the start script) and waiting
// until it has taken it; switching the unit to one of its two firmware images by its
// boot mode and a restart, and waiting for it to come back.

#define VEXA_SOURCE_FILE "vexa_apilib"
#include "platform.h"
#include "progress.h"
#include "vexa_internal.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int REBOOT_FIRST_WAIT_SECONDS = 10;
constexpr int REBOOT_ATTEMPTS = 60;
constexpr int REBOOT_ATTEMPT_INTERVAL_SECONDS = 1;

// The "busy" attribute of an image, "" when it cannot be read.
void query_busy(VEXA_api *api, const char *image, char *busy, int size)
{
    // The result is not looked at: after a failed query the value is empty.
    vexa_query_resource_attribute(api, image, "busy", busy, size);
}

// Sets the boot mode for the image and restarts the unit, then waits until it
// accepts connections again. The restart ends the connection: no goodbye.
void restart_into(VEXA_api *api, const char *hostname, const char *system_name, int verbose)
{
    const char *mode = strcmp(system_name, "system") == 0 ? "normal" : "failsafe";
    vexa_set_single(api, "os", "boot mode", mode);
    vexa_reset(api, "cpu");
    // The unit drops the connection as it restarts; the socket is not kept open.
    close_control_socket(api);
    if (verbose)
        fprintf(stderr, "waiting for the VEXA to reboot\n");
    vexa_wait_for_reboot(hostname);
    if (verbose)
        fprintf(stderr, "VEXA back up\n");
}

// The upload's line: bytes sent of the total, the rate and the time left. Drawn only
// when the program has started the progress line and standard error is a terminal.
void show_upload(size_t done, size_t total)
{
    if (done < total && !progress_due(PROGRESS_INTERVAL_MS))
        return;
    double seconds = progress_elapsed();
    double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    char sent[16], all[16], per_second[16], left[16];
    progress_amount(sent, sizeof sent, done);
    progress_amount(all, sizeof all, total);
    progress_amount(per_second, sizeof per_second, static_cast<uint64_t>(rate));
    if (rate > 0)
        progress_duration(left, sizeof left,
                          static_cast<int64_t>(static_cast<double>(total - done) / rate + 0.5));
    else
        snprintf(left, sizeof left, "?");
    progress_draw("uploading: %s of %s, %s/s, %s left", sent, all, per_second, left);
}

}  // namespace

int vexa_install(VEXA_api *api, const char *name, const char *type, const char *data, int length)
{
    int filesystem = type && strcmp(type, "binary/filesystem") == 0;
    vexa_assert(api);
    vexa_assert(name);
    char command[MAX_COMMAND];
    snprintf(command, sizeof command, "<install name='%s'/>", name);
    api_write(api, command);
    // The file follows at once, as a message of its own, before any answer is read.
    // In pieces, each shown on the line, only when the program shows one (progress_start)
    // and standard error is a terminal; otherwise in one send, as ever.
    api_write_non_xml(api->control_socket, type, data, length,
                      progress_due(0) ? show_upload : nullptr);
    int result = vexa_wait_for_install_complete(api, filesystem);
    progress_clear();
    return result;
}

int vexa_wait_for_install_complete(VEXA_api *api, int expect_done)
{
    int ok_expected = 1;
    int done_expected = expect_done != 0;
    vexa_assert(api);
    char buffer[MAX_COMMAND];
    while (ok_expected || done_expected) {
        if (next_api_response(api, buffer, sizeof buffer) != 0)
            return -1;
        VEXA_resp *resp = vexa_parse(buffer);
        if (resp == nullptr)
            return -1;
        if (is_install_done_event(resp)) {
            done_expected = 0;
        } else {
            vexa_assert(api->event_handler);
            if (resp->type == VEXA_RESP_EVENT) {
                api->event_handler(api, resp);
            } else if (resp->type == VEXA_RESP_OK) {
                ok_expected = 0;
            } else {
                vexa_print_tree(resp);
                vexa_free_resp(resp);
                return -1;
            }
        }
        vexa_free_resp(resp);
    }
    return 0;
}

int is_install_done_event(VEXA_resp *resp)
{
    if (resp->type != VEXA_RESP_EVENT)
        return 0;
    vexa_assert(resp->n_children == 1);
    VEXA_resp *child = &resp->children[0];
    const char *reason = vexa_attribute_value(child, "reason");
    return child->type == VEXA_RESP_INFO && reason && strcmp(reason, "install_done") == 0;
}

int vexa_wait_for_reboot(const char *hostname)
{
    vexa_assert(hostname);
    sleep_seconds(REBOOT_FIRST_WAIT_SECONDS);
    for (int attempt = 0; attempt < REBOOT_ATTEMPTS; attempt++) {
        VEXA_api probe;
        if (vexa_connect(&probe, hostname, 0) == 0) {
            vexa_bye(&probe);
            return 0;
        }
        sleep_seconds(REBOOT_ATTEMPT_INTERVAL_SECONDS);
    }
    return -1;
}

void vexa_switch_to(const char *hostname, const char *system_name, int verbose)
{
    vexa_assert(hostname);
    vexa_assert(system_name);
    VEXA_api api;
    if (vexa_connect(&api, hostname, 0) != 0)
        die("unable to connect to the specified VEXA");
    if (verbose)
        fprintf(stderr, "switching to %s\n", system_name);
    char image[50];
    snprintf(image, sizeof image, "%s_image", system_name);
    char response[1000];
    query_busy(&api, image, response, sizeof response);
    if (strcmp(response, "false") == 0) {
        restart_into(&api, hostname, system_name, verbose);
    } else {
        vexa_assert(strcmp(response, "true") == 0);
        vexa_bye(&api);
    }
    if (vexa_connect(&api, hostname, 0) != 0)
        die("Unable to (re)connect to the VEXA");
    query_busy(&api, image, response, sizeof response);
    if (strcmp(response, "true") != 0)
        die("failed to switch images\n");
    vexa_bye(&api);
}
