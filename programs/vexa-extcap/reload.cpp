// SPDX-License-Identifier: BSD-2-Clause
// The Span or SDH path selector's values, which Wireshark's dialog reloads from the unit
// (--extcap-reload-option span): each span and high-order path the unit lists, with its
// state. A unit that cannot be reached, or does not answer as a unit, is answered
// within a few seconds with one value that says why; the dialog never waits longer.

#define VEXA_SOURCE_FILE "vexa-extcap"
#include "extcap.h"
#include "platform.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr int RELOAD_SECONDS = 4;
constexpr int MAX_VALUES = 128;

std::mutex answer_lock;
std::condition_variable answered_or_late;
bool answered;
const char *reload_unit = "";

// Text for a {display=...} field: no brace, no line end.
std::string displayable(const char *text)
{
    std::string out;
    for (const char *c = text; *c != '\0' && out.size() < 300; c++) {
        unsigned char u = static_cast<unsigned char>(*c);
        out += *c == '{' ? '(' : *c == '}' ? ')' : u < 0x20 || u == 0x7f ? ' ' : *c;
    }
    return out;
}

void print_text_value(const char *display)
{
    printf("value {arg=%d}{value=%s}{display=%s}{default=true}\n", SPAN_ARG, SPAN_FROM_CHANNELS,
           displayable(display).c_str());
}

// The one value that says why the unit's spans are not listed; the first answer wins.
void answer_why(const char *why)
{
    std::lock_guard<std::mutex> hold(answer_lock);
    if (answered)
        return;
    answered = true;
    print_text_value(why);
    fflush(stdout);
}

[[noreturn]] void end_with(const char *why)
{
    answer_why(why);
    std::_Exit(0);
}

// A die or a failed check while talking to the unit: its message is the answer.
void reload_sink(VEXA_diagnostic kind, const char *text)
{
    if (kind != VEXA_DIAG_DIE && kind != VEXA_DIAG_ASSERTION)
        return;
    char why[600];
    snprintf(why, sizeof why, "unit %.200s did not answer as a unit: %.300s", reload_unit, text);
    end_with(why);
}

const char *value_of(const VEXA_attribute *list, int count, const char *key)
{
    for (int i = 0; i < count; i++)
        if (list[i].key != nullptr && strcmp(list[i].key, key) == 0)
            return list[i].value != nullptr ? list[i].value : "";
    return nullptr;
}

// "E1, enabled, multiframe, layer 1 up, slip 3": the resource's kind, state and
// framing, its layer 1 and every alarm or error count that is not 0.
std::string state_of(VEXA_api *api, const char *resource)
{
    VEXA_attribute *list = nullptr;
    int count = 0;
    if (vexa_query_resource(api, resource, &list, &count) != 0)
        return "no state";
    std::string state;
    auto add = [&state](const std::string &piece) {
        if (!piece.empty())
            state += (state.empty() ? "" : ", ") + piece;
    };
    for (const char *key : {"type", "status", "framing", "payload"}) {
        const char *value = value_of(list, count, key);
        if (value != nullptr)
            add(key == std::string("payload") ? std::string("payload ") + value : value);
    }
    const char *l1 = value_of(list, count, "l1_state");
    if (l1 != nullptr)
        add(std::string("layer 1 ") + l1);
    for (int i = 0; i < count; i++) {
        const char *key = list[i].key != nullptr ? list[i].key : "";
        const char *value = list[i].value != nullptr ? list[i].value : "";
        bool counter = strstr(key, "error") != nullptr || strstr(key, "violation") != nullptr ||
                       strcmp(key, "slip") == 0;
        if ((counter && strcmp(value, "0") != 0) || strstr(key, "alarm") != nullptr)
            add(std::string(key) + " " + value);
    }
    vexa_free_attributes(list, count);
    return state;
}

// The channel word of a resource: "1A" for pcm1A (the capture puts "pcm" before an
// electrical span's name), the name itself for every other span and for SDH paths;
// "" for a resource that is neither.
std::string channel_word(const char *resource)
{
    if (strstr(resource, "sdh") == resource)
        return strchr(resource, ':') != nullptr ? resource : "";
    if (strncmp(resource, "pcm", 3) != 0)
        return "";
    size_t n = strlen(resource);
    if (n > 3 && strchr("ABCD", resource[n - 1]) != nullptr)
        return resource + 3;
    return resource;
}

// Every span and SDH path of the unit as a value, the Channels text first.
std::string unit_values(VEXA_api *api)
{
    VEXA_attribute *inventory = nullptr;
    int count = 0;
    if (vexa_query_resource(api, "inventory", &inventory, &count) != 0)
        end_with("the unit did not list its resources");
    std::string values;
    int listed = 0;
    for (int i = 0; i < count && listed < MAX_VALUES; i++) {
        const char *resource = inventory[i].key != nullptr ? inventory[i].key : "";
        std::string word = channel_word(resource);
        if (word.empty() || word.size() > 60 || word.find_first_of("{} ") != std::string::npos)
            continue;
        // A path's state is its port's.
        std::string port(resource, strcspn(resource, ":"));
        std::string state = state_of(api, port.c_str());
        values += "value {arg=" + std::to_string(SPAN_ARG) + "}{value=" + word +
                  "}{display=" + word + ": " + displayable(state.c_str()) + "}\n";
        listed++;
    }
    vexa_free_attributes(inventory, count);
    return values;
}

void watch_the_time(void)
{
    std::unique_lock<std::mutex> hold(answer_lock);
    if (answered_or_late.wait_for(hold, std::chrono::seconds(RELOAD_SECONDS),
                                  [] { return answered; }))
        return;
    hold.unlock();
    char why[300];
    snprintf(why, sizeof why, "unit %.200s not reachable: no answer within %d seconds", reload_unit,
             RELOAD_SECONDS);
    end_with(why);
}

}  // namespace

void print_reload(const char *option, const char *unit)
{
    if (option == nullptr || strcmp(option, "span") != 0)
        return;  // no other option is reloaded
    if (unit == nullptr || unit[0] == '\0') {
        answer_why("no unit address given (Unit address)");
        return;
    }
    reload_unit = unit;
    vexa_set_error_sink(reload_sink);
    std::thread watchdog(watch_the_time);

    VEXA_api api;
    int status = vexa_connect(&api, unit, 0);
    if (status != 0) {
        char reason[200] = "the name has no IPv4 address";
        if (status != -118)
            platform_socket_error_text(reason, sizeof reason);
        if (reason[0] >= 'A' && reason[0] <= 'Z')
            reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
        char why[500];
        snprintf(why, sizeof why, "unit %.200s not reachable: %.200s", unit, reason);
        answer_why(why);
    } else {
        api.event_handler = vexa_silent_event_handler;
        std::string values = unit_values(&api);
        vexa_bye(&api);
        std::lock_guard<std::mutex> hold(answer_lock);
        if (!answered) {
            answered = true;
            print_text_value("The Channels text");
            fputs(values.c_str(), stdout);
            fflush(stdout);
        }
    }
    answered_or_late.notify_all();
    watchdog.join();
}
