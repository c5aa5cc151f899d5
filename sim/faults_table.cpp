// SPDX-License-Identifier: BSD-2-Clause
// The fault words: the one table that reads fault lines and that --help and the manual
// page list.

#include <arpa/inet.h>

#include <array>

#include "faults.h"

namespace {

// A decimal count of at most `digits` digits (so that it cannot overflow its type).
template <typename Count>
bool parse_digits(const std::string &text, size_t digits, Count &value)
{
    // An empty text is refused, so a missing argument never reads as zero. Leading zeros count
    // towards the limit: with nine digits allowed, "0000000001" is refused although its value is
    // 1.
    if (text.empty() || text.size() > digits)
        return false;
    // From here on a refusal can leave a partial number behind: "12x" returns false with 12 in
    // `value`. A caller that must keep its old value reads into a local first, as positive_count
    // does.
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + Count(c - '0');
    }
    return true;
}

// Nine digits reach 999999999 at most, which fits a 32-bit unsigned and also a signed int; the
// cast to int in answer_rule relies on that.
bool parse_count(const std::string &text, unsigned &value)
{
    return parse_digits(text, 9, value);
}

// Splits "WORD REST" at the first blank.
void split_word(const std::string &line, std::string &word, std::string &rest)
{
    size_t blank = line.find(' ');
    // Without a blank, `blank` is npos and substr takes the whole line as the word.
    word = line.substr(0, blank);
    // Just one blank is dropped, so a second one stays at the front of `rest`. "event  5 x" with
    // two blanks gives " 5 x", whose own split yields an empty number, and timed_event refuses it.
    rest = blank == std::string::npos ? "" : line.substr(blank + 1);
}

bool is_ipv4(const std::string &text)
{
    in_addr a{};
    // inet_pton returns 1 only for a dotted-quad address, so host names, IPv6 addresses and an
    // empty text all fail.
    return inet_pton(AF_INET, text.c_str(), &a) == 1;
}

// A word that takes nothing after it: anything after it makes the line no known fault.
bool flag(const std::string &rest, bool &value, std::string &error)
{
    if (!rest.empty()) {
        error = "unknown fault";
        return false;
    }
    value = true;
    return true;
}

// "N PAYLOAD" or, `by_text`, "TEXT => PAYLOAD".
bool answer_rule(Fault_action action, bool by_text, const std::string &rest, Fault_script &script,
                 std::string &error)
{
    // The rule is built locally and stored as the last step, so a refused line leaves script.rules
    // as it was.
    Answer_rule rule;
    rule.action = action;
    std::string payload;
    if (by_text) {
        size_t arrow = rest.find(" =>");
        // An arrow at position 0 would leave an empty match text, which fault_rule_for would find
        // in every body.
        if (arrow == std::string::npos || arrow == 0) {
            error = "expected TEXT => ...";
            return false;
        }
        rule.match = rest.substr(0, arrow);
        payload = rest.substr(arrow + 3);
        // "a => b" splits into "a" and " b"; this drops the one blank after the arrow. Further
        // blanks belong to the payload.
        if (!payload.empty() && payload[0] == ' ')
            payload.erase(0, 1);
    } else {
        std::string number;
        split_word(rest, number, payload);
        unsigned n = 0;
        // Zero is refused because nth == 0 tells fault_rule_for to match by text instead.
        if (!parse_count(number, n) || n == 0) {
            error = "expected a message number from 1";
            return false;
        }
        rule.nth = int(n);
    }
    // An answer body is kept literally, backslashes included; only raw and close payloads go
    // through the escapes.
    if (action == Fault_action::answer)
        rule.bytes = payload;
    else if (!unescape_bytes(payload, rule.bytes)) {
        error = "bad escape in bytes";
        return false;
    }
    // "close 3" arrives here with no bytes and gets the default message, while "raw 3" falls
    // through to the refusal below.
    if (action == Fault_action::close && rule.bytes.empty())
        rule.bytes = cut_off_message;
    if (action != Fault_action::close && rule.bytes.empty()) {
        error = "nothing to send";
        return false;
    }
    // Rules keep the order of their lines, and fault_rule_for returns the first that fits, so of
    // two rules for the same message the earlier line wins.
    script.rules.push_back(rule);
    return true;
}

// The action and the kind of match are template parameters because Fault_word::parse is a plain
// function pointer with no room for extra arguments.
template <Fault_action action, bool by_text>
bool answer_fault(const std::string &rest, Fault_script &script, std::string &error)
{
    return answer_rule(action, by_text, rest, script, error);
}

template <bool repeat>
bool timed_event(const std::string &rest, Fault_script &script, std::string &error)
{
    std::string number, body;
    split_word(rest, number, body);
    unsigned ms = 0;
    // A one-time event may have 0 ms, but a repeated one may not, since every_ms == 0 means once.
    // An empty body is refused because in Timed_event it stands for the numbered alarm.
    if (!parse_count(number, ms) || (repeat && ms == 0) || body.empty()) {
        error = "expected milliseconds and an event body";
        return false;
    }
    // "event 500 X" stores {500, 0, X} and "event-every 500 X" stores {500, 500, X}.
    script.events.push_back({ms, repeat ? ms : 0, body});
    return true;
}

template <bool wrong_first>
bool address_fault(const std::string &rest, Fault_script &script, std::string &error)
{
    if (!is_ipv4(rest)) {
        error = "expected an IPv4 address";
        return false;
    }
    // Both address words write the same two fields, so the last such line decides both the address
    // and the mode.
    script.data.from = rest;
    script.data.wrong_first = wrong_first;
    return true;
}

// Zero is accepted here, unlike in positive_count: it equals the default, no delay.
bool data_delay(const std::string &rest, Fault_script &script, std::string &error)
{
    if (parse_count(rest, script.data.delay_ms))
        return true;
    error = "expected milliseconds";
    return false;
}

// A count from 1 (a zero would mean "no fault" and so is refused).
bool positive_count(const std::string &rest, unsigned &value, const char *what, std::string &error)
{
    // The local keeps `value` untouched when the text is refused.
    unsigned n = 0;
    if (parse_count(rest, n) && n > 0) {
        value = n;
        return true;
    }
    error = std::string("expected ") + what + " from 1";
    return false;
}

// Signal units of a whole capture may pass 32 bits (a long flood).
bool unit_count(const std::string &rest, Fault_script &script, std::string &error)
{
    uint64_t n = 0;
    // Eighteen digits stay below 10^18, well inside 64 bits.
    if (parse_digits(rest, 18, n) && n > 0) {
        script.data.close_after = n;
        return true;
    }
    error = "expected a number of signal units from 1";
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
    // The version may be empty or contain blanks, as only the first blank splits. Repeated lines
    // add entries rather than replace them.
    script.image_versions.emplace_back(image, version);
    return true;
}

bool mdl_error_letter(const std::string &rest, Fault_script &script, std::string &error)
{
    if (rest.size() == 1 && rest[0] >= 'A' && rest[0] <= 'O') {
        // A later line replaces the letter, whereas lapd_primitive adds to a list in line order.
        script.lapd.mdl_error = rest[0];
        return true;
    }
    error = "expected an MDL error letter from A to O";
    return false;
}

bool lapd_primitive(const std::string &rest, Fault_script &script, std::string &error)
{
    std::string bytes;
    // unescape_bytes must run first, as it fills `bytes`; what it leaves after a bad escape is
    // dropped with the local.
    if (!unescape_bytes(rest, bytes) || bytes.empty()) {
        error = "expected the bytes of a primitive";
        return false;
    }
    script.lapd.primitives.push_back(bytes);
    return true;
}

// The parameters of a word's reader, for the lambdas of the table.
using Rest = const std::string &;
using Script = Fault_script &;
using Error = std::string &;

// A new word needs just a row here: to_array deduces the size, and lambdas without captures
// convert to the function pointer.
constexpr std::array words = std::to_array<Fault_word>({
    {"answer", "N BODY", "answer the Nth message of each connection with BODY (XML)",
     answer_fault<Fault_action::answer, false>},
    {"answer-match", "TEXT => BODY", "answer every command containing TEXT with BODY",
     answer_fault<Fault_action::answer, true>},
    {"raw", "N BYTES", "send BYTES (escapes \\r \\n \\t \\\\ \\xNN) instead of the answer",
     answer_fault<Fault_action::raw, false>},
    {"raw-match", "TEXT => BYTES",
     "send BYTES instead of the answer to every command containing TEXT",
     answer_fault<Fault_action::raw, true>},
    {"close", "N [BYTES]", "send BYTES (default: a cut-off message), then close",
     answer_fault<Fault_action::close, false>},
    {"close-match", "TEXT => [BYTES]",
     "send BYTES (default: a cut-off message) for every command containing TEXT, then close",
     answer_fault<Fault_action::close, true>},
    {"failsafe", "",
     "start in the failsafe image (announced on every new connection while it runs)",
     [](Rest a, Script s, Error e) { return flag(a, s.failsafe, e); }},
    {"data-refuse", "", "never open data connections",
     [](Rest a, Script s, Error e) { return flag(a, s.data.refuse, e); }},
    {"data-delay", "MS", "open data connections MS milliseconds late", data_delay},
    {"data-from", "ADDRESS", "open data connections from ADDRESS instead of the unit's own",
     address_fault<false>},
    {"data-wrong-first", "ADDRESS",
     "open data connections first from ADDRESS, then (once refused) from the unit's own",
     address_fault<true>},
    {"data-close-after", "N",
     "close each monitor data connection after N whole signal units (counted over all jobs "
     "sharing it); the jobs stay",
     unit_count},
    {"hangup", "MS",
     "close each control connection MS milliseconds after it opened, without a bye, leaving "
     "its jobs and their data connections running",
     [](Rest a, Script s, Error e) { return positive_count(a, s.hangup_ms, "milliseconds", e); }},
    {"event", "MS BODY", "send event BODY on each connection MS milliseconds after it opened",
     timed_event<false>},
    {"event-every", "MS BODY",
     "send event BODY on each connection MS milliseconds after it opened, and every MS "
     "milliseconds after that",
     timed_event<true>},
    {"install-done-first", "", "report a written image before answering its install ok",
     [](Rest a, Script s, Error e) { return flag(a, s.install_done_first, e); }},
    {"version", "IMAGE [TEXT]",
     "the version system_image or failsafe_image reports at power-on (none: an empty image); "
     "an image installed later reports the name its release file gives on its first line "
     "(vexa2_system_37a.vexa), without .vexa",
     image_version},
    {"lapd-release-after", "N",
     "each lapd_layer releases its data link once, after it has received N I frames; its "
     "client hears DL-RELEASE indication",
     [](Rest a, Script s, Error e) {
         return positive_count(a, s.lapd.release_after, "a number of I frames", e);
     }},
    {"lapd-mdl-error", "LETTER",
     "each lapd_layer reports MDL-ERROR indication LETTER (A to O) to its client once its "
     "data link is first up",
     mdl_error_letter},
    {"lapd-primitive", "BYTES",
     "each lapd_layer sends BYTES (escapes as in raw) to its client once its data link is "
     "first up, after any MDL error",
     lapd_primitive},
});

// The comparison is exact, case included. The pointer leads into the static table and so stays
// valid.
const Fault_word *word_named(const std::string &word)
{
    for (const Fault_word &w : words)
        if (w.word == word)
            return &w;
    return nullptr;
}

}  // namespace

std::span<const Fault_word> fault_words()
{
    return words;
}

bool fault_parse_line(const std::string &raw_line, Fault_script &script, std::string &error)
{
    std::string line = raw_line;
    // read_line removes the LF but leaves the CR of a CRLF file, which would otherwise turn
    // "failsafe" into an unknown word.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    // Tested after the trimming, so a lone CR counts as empty. '#' must be the very first
    // character; after a blank it is read as a fault line and refused.
    if (line.empty() || line[0] == '#')
        return true;
    std::string word, rest;
    split_word(line, word, rest);
    const Fault_word *fault = word_named(word);
    // The && keeps a null `fault` from being dereferenced; its reason is set just below.
    bool ok = fault && fault->parse(rest, script, error);
    if (!fault)
        error = "unknown fault";
    // "hangup 0" gives "bad fault line 'hangup 0': expected milliseconds from 1"; fault_load_file
    // then puts the path and line number in front.
    if (!ok)
        error = "bad fault line '" + line + "': " + error;
    return ok;
}
