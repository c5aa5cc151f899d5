// SPDX-License-Identifier: BSD-2-Clause
// The query forms: one resource (text resources followed by their text), the
// inventory, the schedule, one job, and the connection's own job "self".

#include "unit/commands_internal.h"

namespace {

std::string attribute_tags(const std::vector<std::pair<std::string, std::string>> &attributes)
{
    std::string out;
    for (const auto &[key, value] : attributes)
        out += "<attribute" + xml_attr("name", key) + xml_attr("value", value) + "/>";
    return out;
}

Reply query_inventory(Unit_state &unit)
{
    std::string body = "<state>";
    for (const auto &r : unit.resources)
        body += "<resource" + xml_attr("name", r.name) + "/>";
    return answer(body + "</state>");
}

Reply query_schedule(Unit_state &unit)
{
    std::string body = "<state>";
    for (const auto &j : unit.jobs)
        body += "<job" + xml_attr("id", j.id) + xml_attr("owner", j.owner) + "/>";
    return answer(body + "</state>");
}

Reply query_resource(Unit_state &unit, const std::string &name)
{
    if (name == "inventory")
        return query_inventory(unit);
    if (name == "schedule")
        return query_schedule(unit);
    Resource *r = find_resource(unit, name);
    if (!r)
        return refuse("unknown resource " + quoted(name));
    if (r->kind == Resource_kind::text)
        set_attribute(*r, "size", std::to_string(r->text.size()));
    Reply reply = answer("<state><resource" + xml_attr("name", r->name) + ">" +
                         attribute_tags(r->attributes) + "</resource></state>");
    if (r->kind == Resource_kind::text)
        reply.messages.push_back({"text/plain", r->text});
    return reply;
}

std::string timeslot_list(const std::vector<Timeslot_ref> &slots)
{
    std::string out;
    for (const auto &s : slots) {
        if (!out.empty())
            out += ",";
        out += s.span;
        out += ':';
        out += std::to_string(s.timeslot);
        if (s.bandwidth != 64) {
            out += '/';
            out += std::to_string(s.bandwidth);
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> job_attributes(const Job &job)
{
    std::vector<std::pair<std::string, std::string>> a{{"type", job.type}, {"state", job.state}};
    if (job.stream == Job_stream::monitor)
        a.emplace_back("tag", std::to_string(job.tag));
    if (!job.ip_addr.empty()) {
        a.emplace_back("ip_addr", job.ip_addr);
        a.emplace_back("ip_port", std::to_string(job.ip_port));
    }
    if (!job.sources.empty())
        a.emplace_back("sources", timeslot_list(job.sources));
    if (!job.sinks.empty())
        a.emplace_back("sinks", timeslot_list(job.sinks));
    if (!job.sdh_source.empty())
        a.emplace_back("sdh_source", job.sdh_source);
    if (job.type.rfind("atm_aal", 0) == 0 && job.type != "atm_aal0_monitor") {
        a.emplace_back("vpi", std::to_string(job.vpi));
        a.emplace_back("vci", std::to_string(job.vci));
    }
    if (job.type == "mtp2_monitor") {
        a.emplace_back("fisu", job.drop_fisu ? "no" : "yes");
        a.emplace_back("esnf", job.esnf ? "yes" : "no");
    }
    if (job.stream == Job_stream::monitor)
        a.emplace_back("signal_units", std::to_string(job.units_sent));
    return a;
}

// A controller is answered with its client's address and port and no attribute list.
Reply query_job(Unit_state &unit, const Session &session, const std::string &id)
{
    if (id == "self")
        return answer("<state><job" + xml_attr("id", session.controller_id) +
                      xml_attr("owner", session.controller_id) + "/></state>");
    Job *job = find_job(unit, id);
    if (!job)
        return refuse("no job with id " + quoted(id));
    if (job->controller)
        return answer("<state><controller" + xml_attr("id", job->id) +
                      xml_attr("owner", job->owner) + xml_attr("ip_addr", job->ip_addr) +
                      xml_attr("ip_port", std::to_string(job->ip_port)) + "/></state>");
    return answer("<state><job" + xml_attr("id", job->id) + xml_attr("owner", job->owner) + ">" +
                  attribute_tags(job_attributes(*job)) + "</job></state>");
}

}  // namespace

Reply handle_query(Unit_state &unit, Session &session, const Xml_element &command)
{
    if (command.children.size() != 1)
        return refuse("query needs exactly one resource or job element");
    const Xml_element &what = command.children[0];
    if (what.name == "resource") {
        const std::string *name = xml_attribute(what, "name");
        return name ? query_resource(unit, *name) : refuse("resource query needs a name");
    }
    if (what.name == "job") {
        const std::string *id = xml_attribute(what, "id");
        return id ? query_job(unit, session, *id) : refuse("job query needs an id");
    }
    return refuse("cannot query " + quoted(what.name));
}
