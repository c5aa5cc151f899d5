// SPDX-License-Identifier: BSD-2-Clause
#include "unit_framing.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>

namespace {

// One line up to CR LF, one byte at a time (the rest stays for the next read); false
// on a bare CR or LF, the end of the connection, a failure or a stall.
bool read_line(int fd, std::string *line)
{
    line->clear();
    for (;;) {
        char c;
        if (!wait_readable(fd, UNIT_IO_LIMIT_MS) || recv(fd, &c, 1, 0) != 1)
            return false;
        bool after_cr = !line->empty() && line->back() == '\r';
        if (c == '\n' && after_cr) {
            line->pop_back();
            return true;
        }
        if (c == '\n' || after_cr)
            return false;
        line->push_back(c);
    }
}

bool read_exactly(int fd, size_t length, std::string *body)
{
    body->assign(length, '\0');
    size_t have = 0;
    while (have < length) {
        if (!wait_readable(fd, UNIT_IO_LIMIT_MS))
            return false;
        ssize_t got = recv(fd, body->data() + have, length - have, 0);
        if (got <= 0)
            return false;
        have += static_cast<size_t>(got);
    }
    return true;
}

// The text after `prefix` in `line`; false when the line does not start with it.
bool field(const std::string &line, const std::string &prefix, std::string *value)
{
    if (line.rfind(prefix, 0) != 0)
        return false;
    *value = line.substr(prefix.size());
    return true;
}

}  // namespace

std::string framed(const std::string &body, const std::string &type)
{
    return "Content-type: " + type + "\r\nContent-length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

std::string framed_event(const std::string &child_xml)
{
    return framed("<event>" + child_xml + "</event>");
}

bool wait_readable(int fd, int limit_ms)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, limit_ms) == 1;
}

bool read_command(int fd, Received_command *command)
{
    std::string type_line, length_line, empty_line, length;
    if (!read_line(fd, &type_line) || !read_line(fd, &length_line) || !read_line(fd, &empty_line) ||
        !empty_line.empty() || !field(type_line, "Content-type: ", &command->type) ||
        !field(length_line, "Content-length: ", &length) || length.empty() ||
        length.find_first_not_of("0123456789") != std::string::npos || length.size() > 9)
        return false;
    return read_exactly(fd, std::strtoul(length.c_str(), nullptr, 10), &command->body);
}

void send_all(int fd, const std::string &bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}
