// SPDX-License-Identifier: BSD-2-Clause
// Command framing and answer reading on the control connection: every command and
// every answer or event is two header lines, an empty line and a body of the
// announced length. Only one command is ever outstanding; answers match by order.

#define VEXA_SOURCE_FILE "vexa_apilib"
#include "platform.h"
#include "vexa_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int HEADER_LINE_SIZE = 80;  // header lines and the content type
constexpr int DISCARD_CHUNK = 4000;   // surplus body bytes are thrown away in these

const char TYPE_PREFIX[] = "Content-type: ";
const char LENGTH_PREFIX[] = "Content-length: ";

bool starts_with(const char *text, const char *prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

void format_length_line(char *line, int length)
{
    snprintf(line, HEADER_LINE_SIZE, "Content-length: %d\r\n\r\n", length);
}

// Reads the remaining header lines and the body of one message whose first two
// lines are already in hand; the result is next_api_response's.
int read_rest_of_message(VEXA_api *api, const char *line1, const char *line2, char *response,
                         int size)
{
    if (!starts_with(line1, TYPE_PREFIX) || !starts_with(line2, LENGTH_PREFIX)) {
        close_control_socket(api);
        return -2;
    }
    char content_type[HEADER_LINE_SIZE];
    snprintf(content_type, sizeof content_type, "%s", line1 + strlen(TYPE_PREFIX));
    // Read the way atoi does, but clamped to int instead of overflowing.
    int length = leading_int(line2 + strlen(LENGTH_PREFIX), nullptr);
    if (strcmp(content_type, "text/xml") != 0 && strcmp(content_type, "text/plain") != 0) {
        close_control_socket(api);
        return -3;
    }
    char line3[HEADER_LINE_SIZE];
    if (read_header_line(api->control_socket, line3) != 0) {
        close_control_socket(api);
        return -4;
    }
    int result = definite_read(api->control_socket, length, response, size);
    if (result == -9)
        api->control_socket = PLATFORM_NO_SOCKET;  // definite_read closed it
    if (api->print_responses)
        echo_to_error_stream(VEXA_DIAG_RESPONSE, response);
    return result;
}

}  // namespace

// The reader gives the connection up after a framing or transfer error.
void close_control_socket(VEXA_api *api)
{
    if (api->control_socket != PLATFORM_NO_SOCKET)
        platform_close_socket(api->control_socket);
    api->control_socket = PLATFORM_NO_SOCKET;
}

const char *attribute_or_empty(VEXA_resp *resp, const char *key)
{
    const char *value = vexa_attribute_value(resp, key);
    return value ? value : "";
}

void string_write(int socket, const char *string)
{
    vexa_assert(string);
    size_t length = strlen(string);
    long sent = platform_send(socket, string, length);
    if (sent < 0 || static_cast<size_t>(sent) != length)
        die("unexpected failure writing a string to the VEXA");
}

void api_write(VEXA_api *api, const char *command)
{
    vexa_assert(api);
    vexa_assert(command);
    char length_line[HEADER_LINE_SIZE];
    format_length_line(length_line, static_cast<int>(strlen(command)));
    // The echo comes before the first byte leaves, so a failed send still shows it.
    if (api->print_commands)
        echo_to_error_stream(VEXA_DIAG_COMMAND, command);
    string_write(api->control_socket, "Content-type: text/xml\r\n");
    string_write(api->control_socket, length_line);
    string_write(api->control_socket, command);
}

void api_write_non_xml(int socket, const char *type, const char *data, int length,
                       upload_report sent)
{
    vexa_assert(type);
    vexa_assert(data);
    vexa_assert(length >= 0);
    char length_line[HEADER_LINE_SIZE];
    format_length_line(length_line, length);
    string_write(socket, TYPE_PREFIX);
    string_write(socket, type);
    string_write(socket, "\r\n");
    string_write(socket, length_line);
    if (sent == nullptr) {
        long result = platform_send(socket, data, static_cast<size_t>(length));
        long len = length;
        vexa_assert(result == len);
        return;
    }
    // In pieces, each reported once the system has taken it.
    constexpr size_t PIECE = 65536;
    size_t total = static_cast<size_t>(length);
    for (size_t done = 0; done < total;) {
        size_t piece = total - done < PIECE ? total - done : PIECE;
        long result = platform_send(socket, data + done, piece);
        long len = static_cast<long>(piece);
        vexa_assert(result == len);
        done += piece;
        sent(done, total);
    }
}

int read_header_line(int socket, char *line)
{
    int received = 0;
    for (;;) {
        if (platform_recv(socket, line + received, 1) != 1)
            return -1;
        received++;
        if (received == HEADER_LINE_SIZE)
            return -1;  // no CR within the first 79 bytes
        if (line[received - 1] == '\r') {
            line[received - 1] = '\0';
            // The LF after the CR is read and not examined.
            return platform_recv(socket, line + received, 1) == 1 ? 0 : -1;
        }
    }
}

int definite_read(int socket, int length, char *buffer, int size)
{
    vexa_assert(buffer);
    vexa_assert(size > 0);
    buffer[0] = '\0';
    if (length < 0) {
        platform_close_socket(socket);
        return -9;
    }
    int keep = length < size - 1 ? length : size - 1;
    int have = 0;
    while (have < keep) {
        long got = platform_recv(socket, buffer + have, static_cast<size_t>(keep - have));
        if (got <= 0) {
            buffer[have] = '\0';
            platform_close_socket(socket);
            return -9;
        }
        have += static_cast<int>(got);
    }
    buffer[keep] = '\0';
    if (keep == length)
        return 0;
    // Too long for the buffer: read the rest and throw it away, so that the
    // connection stays in step.
    char scratch[DISCARD_CHUNK];
    int left = length - keep;
    while (left > 0) {
        size_t chunk = left < DISCARD_CHUNK ? static_cast<size_t>(left) : DISCARD_CHUNK;
        long got = platform_recv(socket, scratch, chunk);
        if (got <= 0)
            break;
        left -= static_cast<int>(got);
    }
    return -10;
}

int next_api_response(VEXA_api *api, char *response, int size)
{
    vexa_assert(api);
    vexa_assert(response);
    char line1[HEADER_LINE_SIZE];
    char line2[HEADER_LINE_SIZE];
    int result1 = read_header_line(api->control_socket, line1);
    int result2 = read_header_line(api->control_socket, line2);
    if (result1 != 0 || result2 != 0) {
        close_control_socket(api);
        return -1;
    }
    return read_rest_of_message(api, line1, line2, response, size);
}

VEXA_resp *vexa_next_non_event(VEXA_api *api)
{
    char buffer[MAX_COMMAND];
    for (;;) {
        if (next_api_response(api, buffer, sizeof buffer) != 0)
            return nullptr;
        VEXA_resp *resp = vexa_parse(buffer);
        if (resp == nullptr)
            return nullptr;
        if (resp->type != VEXA_RESP_EVENT)
            return resp;
        vexa_assert(api->event_handler);
        api->event_handler(api, resp);
        vexa_free_resp(resp);
    }
}

int check_api_response(VEXA_api *api, VEXA_resp_type expected_type, VEXA_resp **tree_out)
{
    VEXA_resp *resp = vexa_next_non_event(api);
    if (resp == nullptr) {
        if (tree_out)
            *tree_out = nullptr;
        return -1;
    }
    if (resp->type != expected_type && tree_out) {
        *tree_out = resp;  // the caller frees it
        return -2;
    }
    int result = resp->type == expected_type ? 0 : 1;
    vexa_free_resp(resp);
    return result;
}

int single_arg_ok_response(VEXA_api *api, const char *format, const char *arg)
{
    vexa_assert(api);
    if (format == nullptr)
        vexa_assert_fail("template", VEXA_SOURCE_FILE, __LINE__);
    vexa_assert(arg);
    char command[MAX_COMMAND];
    snprintf(command, sizeof command, format, arg);  // cut at 9999 characters
    api_write(api, command);
    return check_api_response(api, VEXA_RESP_OK, nullptr) == 0 ? 0 : -1;
}

int recv_job_id(VEXA_api *api, char *id)
{
    vexa_assert(api);
    vexa_assert(id);
    VEXA_resp *resp = vexa_next_non_event(api);
    if (resp == nullptr)
        return -1;
    int result = -2;
    if (resp->type == VEXA_RESP_JOB) {
        // Identifiers are at most 19 characters; callers pass 20-byte buffers.
        // A job answer without an id gives the empty text.
        snprintf(id, 20, "%s", attribute_or_empty(resp, "id"));
        result = 0;
    }
    vexa_free_resp(resp);
    return result;
}

VEXA_resp *vexa_cmdsend(VEXA_api *api, const char *string)
{
    vexa_assert(api);
    vexa_assert(string);
    api_write(api, string);
    return vexa_next_non_event(api);
}
