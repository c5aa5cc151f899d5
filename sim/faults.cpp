// SPDX-License-Identifier: BSD-2-Clause
// Fault scripts (see faults.h).

#include "faults.h"

#include <arpa/inet.h>

#include <cstdio>
#include <fstream>

const char *const cut_off_message = "Content-type: text/xml\r\nContent-length: 100\r\n\r\n<state><res";

namespace {

// A decimal count of at most `digits` digits (so that it cannot overflow its type).
template <typename Count>
bool parse_digits(const std::string &text, size_t digits, Count &value)
{
    if (text.empty() || text.size() > digits)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + Count(c - '0');
    }
    return true;
}

bool parse_count(const std::string &text, unsigned &value)
{
    return parse_digits(text, 9, value);
}

// Splits "WORD REST" at the first blank.
void split_word(const std::string &line, std::string &word, std::string &rest)
{
    size_t blank = line.find(' ');
    word = line.substr(0, blank);
    rest = blank == std::string::npos ? "" : line.substr(blank + 1);
}

bool is_ipv4(const std::string &text)
{
    in_addr a{};
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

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

bool answer_rule(Fault_action action, bool by_text, const std::string &rest, Fault_script &script,
                 std::string &error)
{
    Answer_rule rule;
    rule.action = action;
    std::string payload;
    if (by_text) {
        size_t arrow = rest.find(" =>");
        if (arrow == std::string::npos || arrow == 0) {
            error = "expected TEXT => ...";
            return false;
        }
        rule.match = rest.substr(0, arrow);
        payload = rest.substr(arrow + 3);
        if (!payload.empty() && payload[0] == ' ')
            payload.erase(0, 1);
    } else {
        std::string number;
        split_word(rest, number, payload);
        unsigned n = 0;
        if (!parse_count(number, n) || n == 0) {
            error = "expected a message number from 1";
            return false;
        }
        rule.nth = int(n);
    }
    if (action == Fault_action::answer)
        rule.bytes = payload;
    else if (!unescape_bytes(payload, rule.bytes)) {
        error = "bad escape in bytes";
        return false;
    }
    if (action == Fault_action::close && rule.bytes.empty())
        rule.bytes = cut_off_message;
    if (action != Fault_action::close && rule.bytes.empty()) {
        error = "nothing to send";
        return false;
    }
    script.rules.push_back(rule);
    return true;
}

bool timed_event(bool repeat, const std::string &rest, Fault_script &script, std::string &error)
{
    std::string number, body;
    split_word(rest, number, body);
    unsigned ms = 0;
    if (!parse_count(number, ms) || (repeat && ms == 0) || body.empty()) {
        error = "expected milliseconds and an event body";
        return false;
    }
    script.events.push_back({ms, repeat ? ms : 0, body});
    return true;
}

bool address_fault(const std::string &rest, bool wrong_first, Fault_script &script,
                   std::string &error)
{
    if (!is_ipv4(rest)) {
        error = "expected an IPv4 address";
        return false;
    }
    script.data.from = rest;
    script.data.wrong_first = wrong_first;
    return true;
}

// A count from 1 (a zero would mean "no fault" and so is refused).
bool positive_count(const std::string &rest, unsigned &value, const char *what, std::string &error)
{
    unsigned n = 0;
    if (parse_count(rest, n) && n > 0) {
        value = n;
        return true;
    }
    error = std::string("expected ") + what + " from 1";
    return false;
}

// Signal units of a whole capture may pass 32 bits (a long flood).
bool unit_count(const std::string &rest, uint64_t &value, std::string &error)
{
    uint64_t n = 0;
    if (parse_digits(rest, 18, n) && n > 0) {
        value = n;
        return true;
    }
    error = "expected a number of signal units from 1";
    return false;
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

bool image_version(const std::string &rest, Fault_script &script, std::string &error)
{
    std::string image, version;
    split_word(rest, image, version);
    if (image != "system_image" && image != "failsafe_image") {
        error = "expected system_image or failsafe_image";
        return false;
    }
    script.image_versions.emplace_back(image, version);
    return true;
}

bool mdl_error_letter(const std::string &rest, char &letter, std::string &error)
{
    if (rest.size() == 1 && rest[0] >= 'A' && rest[0] <= 'O') {
        letter = rest[0];
        return true;
    }
    error = "expected an MDL error letter from A to O";
    return false;
}

bool lapd_primitive(const std::string &rest, Lapd_faults &lapd, std::string &error)
{
    std::string bytes;
    if (!unescape_bytes(rest, bytes) || bytes.empty()) {
        error = "expected the bytes of a primitive";
        return false;
    }
    lapd.primitives.push_back(bytes);
    return true;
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

bool fault_parse_line(const std::string &raw_line, Fault_script &script, std::string &error)
{
    std::string line = raw_line;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    if (line.empty() || line[0] == '#')
        return true;
    std::string word, rest;
    split_word(line, word, rest);
    unsigned ms = 0;
    bool ok = true;
    if (word == "answer" || word == "raw" || word == "close")
        ok = answer_rule(word == "answer" ? Fault_action::answer
                         : word == "raw"  ? Fault_action::raw
                                          : Fault_action::close,
                         false, rest, script, error);
    else if (word == "answer-match" || word == "raw-match" || word == "close-match")
        ok = answer_rule(word == "answer-match" ? Fault_action::answer
                         : word == "raw-match"  ? Fault_action::raw
                                                : Fault_action::close,
                         true, rest, script, error);
    else if (word == "failsafe" && rest.empty())
        script.failsafe = true;
    else if (word == "data-refuse" && rest.empty())
        script.data.refuse = true;
    else if (word == "data-delay" && (ok = parse_count(rest, ms)))
        script.data.delay_ms = ms;
    else if (word == "data-delay")
        error = "expected milliseconds";
    else if (word == "data-from" || word == "data-wrong-first")
        ok = address_fault(rest, word == "data-wrong-first", script, error);
    else if (word == "data-close-after")
        ok = unit_count(rest, script.data.close_after, error);
    else if (word == "hangup")
        ok = positive_count(rest, script.hangup_ms, "milliseconds", error);
    else if (word == "event" || word == "event-every")
        ok = timed_event(word == "event-every", rest, script, error);
    else if (word == "install-done-first" && rest.empty())
        script.install_done_first = true;
    else if (word == "version")
        ok = image_version(rest, script, error);
    else if (word == "lapd-release-after")
        ok = positive_count(rest, script.lapd.release_after, "a number of I frames", error);
    else if (word == "lapd-mdl-error")
        ok = mdl_error_letter(rest, script.lapd.mdl_error, error);
    else if (word == "lapd-primitive")
        ok = lapd_primitive(rest, script.lapd, error);
    else {
        error = "unknown fault";
        ok = false;
    }
    if (!ok)
        error = "bad fault line '" + line + "': " + error;
    return ok;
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
