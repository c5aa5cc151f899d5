// SPDX-License-Identifier: BSD-2-Clause
// The simulated unit's resources and jobs (see state.h).

#include "unit/state.h"

#include "unit/firmware.h"

#include <chrono>
#include <ctime>

namespace {

const char *const electrical_architectures[] = {"vexa2.1", "vexa2", "vexa3.0", "vexa1"};
const char *const optical_architectures[] = {"orla3.0"};

const char *const text_resources[] = {
    "system_log",        "system_log_recent",      "start_script",
    "application_log",   "application_log_recent", "standby_application_log",
    "standby_system_log"};

constexpr int sdh_ports = 4;
constexpr int premapped_e1s = 8;  // pcm51..pcm58, carried in VC-12s of sdh1:hop1_1

Resource make(const std::string &name, Resource_kind kind,
              std::vector<std::pair<std::string, std::string>> attributes)
{
    Resource r{name, kind, std::move(attributes), {}, {}, false};
    return r;
}

Resource span_resource(const std::string &name)
{
    return make(name, Resource_kind::span,
                {{"status", "disabled"},
                 {"type", "E1"},
                 {"framing", "multiframe"},
                 {"line_code", "hdb3"},
                 {"tx_enabled", "true"},
                 {"monitoring", "false"},
                 {"l1_state", "disabled"},
                 {"code_violation", "0"},
                 {"frame_error", "0"},
                 {"slip", "0"}});
}

void add_electrical(Unit_state &unit)
{
    for (char card = '1'; card <= '4'; card++)
        for (char port = 'A'; port <= 'D'; port++)
            unit.resources.push_back(span_resource(std::string("pcm") + card + port));
}

void add_optical(Unit_state &unit)
{
    for (int n = 1; n <= sdh_ports; n++) {
        std::string port = "sdh" + std::to_string(n);
        unit.resources.push_back(make(port, Resource_kind::sdh_port,
                                      {{"status", "disabled"},
                                       {"type", "STM-1"},
                                       {"payload", "VC12"},
                                       {"l1_state", "disabled"},
                                       {"b1_errors", "0"}}));
        unit.resources.push_back(make(port + ":hop" + std::to_string(n) + "_1",
                                      Resource_kind::sdh_path,
                                      {{"type", "VC-4"}, {"state", "OK"}}));
    }
    for (int k = 1; k <= premapped_e1s; k++) {
        Resource e1 = span_resource("pcm" + std::to_string(50 + k));
        e1.sdh_source = "sdh1:hop1_1:vc12_" + std::to_string(k);
        e1.attributes.emplace_back("sdh_source", e1.sdh_source);
        unit.resources.push_back(std::move(e1));
    }
}

std::string boot_text(const Unit_state &unit)
{
    // clang-format off
    return "kernel: booting " + unit.architecture + " (" +
           (unit.failsafe ? "failsafe" : "system") + " image)\n" +
           "net: eth1 up, address " + unit.address + "\n" + "api: listening on port 2089\n";
    // clang-format on
}

void add_common(Unit_state &unit, size_t log_bytes)
{
    unit.resources.push_back(make("board", Resource_kind::board,
                                  {{"architecture", unit.architecture},
                                   {"temperature", "41"},
                                   {"serial_number", "VX-0047-1138"},
                                   {"hardware_revision", "C"}}));
    unit.resources.push_back(make("eth1", Resource_kind::ethernet,
                                  {{"ip_addr", unit.address},
                                   {"netmask", "255.0.0.0"},
                                   {"mac_address", "02:00:5e:10:20:30"},
                                   {"speed", "1000"}}));
    unit.resources.push_back(make("os", Resource_kind::os,
                                  {{"boot mode", unit.failsafe ? "failsafe" : "normal"},
                                   {"version", unit.failsafe ? "4.0.3" : "4.2.17"}}));
    unit.resources.push_back(
        make("cpu", Resource_kind::cpu, {{"model", "ppc8540"}, {"load", "0.12"}}));
    unit.resources.push_back(make("system_image", Resource_kind::image,
                                  {{"busy", unit.failsafe ? "false" : "true"},
                                   {"version", initial_image_version(unit.architecture, false)},
                                   {"locked", "false"}}));
    unit.resources.push_back(make("failsafe_image", Resource_kind::image,
                                  {{"busy", unit.failsafe ? "true" : "false"},
                                   {"version", initial_image_version(unit.architecture, true)},
                                   {"locked", "true"}}));
    for (const char *name : text_resources)
        unit.resources.push_back(make(name, Resource_kind::text, {{"size", "0"}}));
    find_resource(unit, "system_log")->text = boot_text(unit);
    find_resource(unit, "system_log_recent")->text = boot_text(unit);
    find_resource(unit, "start_script")->text = "<script>\n</script>\n";
    std::string &log = find_resource(unit, "system_log")->text;
    while (log.size() < log_bytes)
        log += "kernel: idle\n";
    if (log_bytes && log.size() > log_bytes)
        log.resize(log_bytes);
}

}  // namespace

bool known_architecture(const std::string &architecture)
{
    for (const char *a : electrical_architectures)
        if (architecture == a)
            return true;
    return architecture_is_optical(architecture);
}

bool architecture_is_optical(const std::string &architecture)
{
    for (const char *a : optical_architectures)
        if (architecture == a)
            return true;
    return false;
}

void unit_init(Unit_state &unit, const std::string &architecture, const std::string &address,
               bool failsafe, size_t log_bytes)
{
    unit = Unit_state{};
    unit.architecture = architecture;
    unit.optical = architecture_is_optical(architecture);
    unit.address = address;
    unit.failsafe = failsafe;
    add_common(unit, log_bytes);
    if (unit.optical)
        add_optical(unit);
    else
        add_electrical(unit);
}

Resource *find_resource(Unit_state &unit, const std::string &name)
{
    for (auto &r : unit.resources)
        if (r.name == name)
            return &r;
    return nullptr;
}

std::string line_key(const std::string &span_resource, int timeslot)
{
    return span_resource + ":" + std::to_string(timeslot);
}

Job *find_job(Unit_state &unit, const std::string &id)
{
    for (auto &j : unit.jobs)
        if (j.id == id)
            return &j;
    return nullptr;
}

Resource *find_span(Unit_state &unit, const std::string &span)
{
    Resource *r = find_resource(unit, "pcm" + span);
    if (!r && span.rfind("pcm", 0) == 0)
        r = find_resource(unit, span);
    return r && r->kind == Resource_kind::span ? r : nullptr;
}

std::string new_job_id(Unit_state &unit, const std::string &prefix)
{
    return prefix + std::to_string(unit.next_job_number++);
}

std::string *attribute_value(Resource &resource, const std::string &key)
{
    for (auto &[k, v] : resource.attributes)
        if (k == key)
            return &v;
    return nullptr;
}

void set_attribute(Resource &resource, const std::string &key, const std::string &value)
{
    if (std::string *v = attribute_value(resource, key))
        *v = value;
    else
        resource.attributes.emplace_back(key, value);
}

void append_log(Unit_state &unit, const std::string &log, const std::string &line)
{
    Resource *r = find_resource(unit, log);
    if (!r)
        return;
    std::time_t now = std::time_t(unit.now_s);
    char stamp[32];
    std::tm tm{};
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &tm);
    r->text += stamp + line + "\n";
    constexpr size_t log_limit = 1000000;  // keep the newest part of a long log
    if (r->text.size() > log_limit)
        r->text.erase(0, r->text.size() - log_limit / 2);
}

bool is_text_resource(const std::string &name)
{
    for (const char *t : text_resources)
        if (name == t)
            return true;
    return false;
}
