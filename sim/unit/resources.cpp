// SPDX-License-Identifier: BSD-2-Clause
// Commands on resources: set, enable, disable, reset, map and unmap. Every change
// is checked against what the resource allows before anything is changed, so that a
// refused command leaves the unit as it was.

#include "unit/commands_internal.h"

#include "unit/events.h"

namespace {

struct Writable {
    Resource_kind kind;
    const char *name;
    std::vector<const char *> values;  // empty: any writable text
};

const std::vector<Writable> &writable_attributes()
{
    static const std::vector<Writable> table = {
        {Resource_kind::span, "status", {"enabled", "disabled"}},
        {Resource_kind::span, "tx_enabled", {"true", "false"}},
        {Resource_kind::span, "monitoring", {"true", "false"}},
        {Resource_kind::span, "framing", {"multiframe", "doubleframe", "unframed", "esf", "sf"}},
        {Resource_kind::span, "line_code", {"hdb3", "ami", "b8zs"}},
        {Resource_kind::span, "type", {"E1", "T1"}},
        {Resource_kind::sdh_port, "status", {"enabled", "disabled"}},
        {Resource_kind::sdh_port, "payload", {"ATM", "VC12"}},
        {Resource_kind::os, "boot mode", {"normal", "failsafe"}},
        {Resource_kind::image, "locked", {"true", "false"}},
    };
    return table;
}

// Empty when the value may be set, otherwise why not.
std::string check_attribute(Resource &r, const std::string &key, const std::string &value)
{
    for (const auto &w : writable_attributes()) {
        if (w.kind != r.kind || key != w.name)
            continue;
        for (const char *v : w.values)
            if (value == v)
                return "";
        return "bad value " + quoted(value) + " for attribute " + quoted(key) + " of " + r.name;
    }
    if (attribute_value(r, key))
        return "attribute " + quoted(key) + " of " + r.name + " is read-only";
    return "resource " + r.name + " has no attribute " + quoted(key);
}

bool has_status(const Resource &r)
{
    return r.kind == Resource_kind::span || r.kind == Resource_kind::sdh_port;
}

// Applies a status change and reports the new layer-1 state to everyone.
void apply(Resource &r, const std::string &key, const std::string &value, Reply &reply)
{
    std::string before = *attribute_value(r, key);
    set_attribute(r, key, value);
    if (key == "status" && has_status(r) && before != value) {
        std::string l1 = value == "enabled" ? "OK" : "disabled";
        set_attribute(r, "l1_state", l1);
        reply.effects.push_back({Effect_kind::broadcast_event, event_l1_message(r.name, l1)});
    }
}

Resource *named_resource(Unit_state &unit, const Xml_element &command, std::string &error)
{
    const std::string *name = xml_attribute(command, "name");
    if (!name) {
        error = command.name + " needs a resource name";
        return nullptr;
    }
    Resource *r = find_resource(unit, *name);
    if (!r)
        error = "unknown resource " + quoted(*name);
    return r;
}

}  // namespace

Reply handle_set(Unit_state &unit, const Xml_element &command, bool enable)
{
    std::string error;
    Resource *r = named_resource(unit, command, error);
    if (!r)
        return refuse(error);
    if (enable && !has_status(*r))
        return refuse(r->name + " cannot be enabled");
    std::vector<std::pair<std::string, std::string>> changes;
    for (const auto &child : command.children) {
        const std::string *key = xml_attribute(child, "name");
        const std::string *value = xml_attribute(child, "value");
        if (child.name != "attribute" || !key || !value)
            return refuse("expected attribute elements with name and value in " + command.name);
        if (std::string why = check_attribute(*r, *key, *value); !why.empty())
            return refuse(why);
        changes.emplace_back(*key, *value);
    }
    if (enable)
        changes.emplace_back("status", "enabled");
    Reply reply = ok_answer();
    for (const auto &[key, value] : changes)
        apply(*r, key, value, reply);
    return reply;
}

Reply handle_disable(Unit_state &unit, const Xml_element &command)
{
    std::string error;
    Resource *r = named_resource(unit, command, error);
    if (!r)
        return refuse(error);
    if (!has_status(*r))
        return refuse(r->name + " cannot be disabled");
    Reply reply = ok_answer();
    apply(*r, "status", "disabled", reply);
    return reply;
}

Reply handle_reset(Unit_state &unit, const Xml_element &command)
{
    const Xml_element *what = xml_child(command, "resource");
    if (!what || command.children.size() != 1)
        return refuse("reset needs exactly one resource element");
    std::string error;
    Resource *r = named_resource(unit, *what, error);
    if (!r)
        return refuse(error);
    for (const char *counter : {"code_violation", "frame_error", "slip", "b1_errors"})
        if (attribute_value(*r, counter))
            set_attribute(*r, counter, "0");
    return ok_answer();
}

Reply handle_map(Unit_state &unit, const Xml_element &command)
{
    const std::string *target = xml_attribute(command, "target_type");
    const Xml_element *source = xml_child(command, "sdh_source");
    const std::string *name = source ? xml_attribute(*source, "name") : nullptr;
    if (!target || *target != "pcm_source" || !name)
        return refuse("map needs target_type='pcm_source' and an sdh_source name");
    if (!unit.optical)
        return refuse("this unit has no SDH ports");
    size_t cut = name->find(':', name->find(':') + 1);
    Resource *path = cut == std::string::npos ? nullptr : find_resource(unit, name->substr(0, cut));
    if (!path || path->kind != Resource_kind::sdh_path || cut + 1 >= name->size())
        return refuse("no such low-order path " + quoted(*name));
    for (const auto &r : unit.resources)
        if (r.sdh_source == *name)
            return refuse(quoted(*name) + " is already mapped to " + r.name);
    constexpr int mapped_limit = 4 * 63;  // every VC-12 of four STM-1 ports
    int mapped = 0;
    for (const auto &r : unit.resources)
        mapped += r.mapped;
    if (mapped >= mapped_limit)
        return refuse("no more pcm sources can be mapped");
    Resource e1{
        "pcm" + std::to_string(unit.next_pcm_number++), Resource_kind::span, {}, {}, *name, true};
    e1.attributes = {{"status", "disabled"},    {"type", "E1"},
                     {"framing", "multiframe"}, {"line_code", "hdb3"},
                     {"tx_enabled", "true"},    {"monitoring", "false"},
                     {"l1_state", "disabled"},  {"code_violation", "0"},
                     {"frame_error", "0"},      {"slip", "0"},
                     {"sdh_source", *name}};
    unit.resources.push_back(e1);
    return answer("<resource" + xml_attr("name", e1.name) + xml_attr("sdh_source", *name) + "/>");
}

Reply handle_unmap(Unit_state &unit, const Xml_element &command)
{
    std::string error;
    Resource *r = named_resource(unit, command, error);
    if (!r)
        return refuse(error);
    if (!r->mapped)
        return refuse(r->name + " was not made by map");
    for (const auto &job : unit.jobs)
        for (const auto &s : job.sources)
            if (find_span(unit, s.span) == r)
                return refuse(r->name + " is in use by job " + job.id);
    std::string name = r->name;
    for (auto it = unit.resources.begin(); it != unit.resources.end(); ++it)
        if (it->name == name) {
            unit.resources.erase(it);
            break;
        }
    return ok_answer();
}
