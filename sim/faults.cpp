// SPDX-License-Identifier: BSD-2-Clause
// Fault scripts: scenario files, the rule for a message, and the escapes of raw bytes.
// The fault words themselves are in faults_table.cpp.

#include "faults.h"

#include <cstdio>
#include <fstream>

const char *const cut_off_message =
    "Content-type: text/xml\r\nContent-length: 100\r\n\r\n<state><res";

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One line without its LF, read no further than one byte past max_scenario_line, so
// that a line that never ends (a device, a binary file) is refused at once. False once
// the file has ended.
bool read_line(std::istream &in, std::string &line)
{
    line.clear();
    for (int c; (c = in.get()) != EOF;) {
        if (c == '\n')
            return true;
        line += char(c);
        if (line.size() > max_scenario_line)
            return true;
    }
    return false;
}

bool scenario_line(const std::string &line, Fault_script &script, std::string &error)
{
    if (line.size() <= max_scenario_line)
        return fault_parse_line(line, script, error);
    error = "line longer than " + std::to_string(max_scenario_line) + " bytes";
    return false;
}

}  // namespace

bool unescape_bytes(const std::string &text, std::string &bytes)
{
    bytes.clear();
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        if (++i >= text.size())
            return false;
        switch (text[i]) {
        case 'r': bytes += '\r'; break;
        case 'n': bytes += '\n'; break;
        case 't': bytes += '\t'; break;
        case '\\': bytes += '\\'; break;
        case 'x': {
            int hi = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
            int lo = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
            if (hi < 0 || lo < 0)
                return false;
            bytes += char(hi * 16 + lo);
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

bool fault_load_file(const std::string &path, Fault_script &script, std::string &error)
{
    std::ifstream in(path);
    if (!in) {
        error = "cannot read scenario file " + path;
        return false;
    }
    std::string line;
    for (int number = 1;; number++) {
        bool more = read_line(in, line);
        if (in.bad()) {
            error = "cannot read scenario file " + path;
            return false;
        }
        if (!scenario_line(line, script, error)) {
            error = path + ":" + std::to_string(number) + ": " + error;
            return false;
        }
        if (!more)
            return true;
    }
}

const Answer_rule *fault_rule_for(const Fault_script &script, int nth, const std::string &body)
{
    for (const auto &rule : script.rules) {
        if (rule.nth ? rule.nth == nth : body.find(rule.match) != std::string::npos)
            return &rule;
    }
    return nullptr;
}
