// SPDX-License-Identifier: BSD-2-Clause
// The new command: every kind of job the unit runs, checked and given a fresh id.
// Jobs that name an address get a data connection once the answer is sent.

#include "unit/commands_internal.h"

namespace {

// Turns one job element into a Job on the unit's list. A row of job_kinds states what each type
// needs, and the read and check functions fill and test a local Job against it, returning the
// reason for a refusal or an empty string. handle_new runs them in a fixed order and stops at the
// first reason. Only a Job that passes them all gets an id, joins the list and asks for its start
// through an effect, so a refused command leaves the list unchanged.
enum class Sources { one_pcm, pcm_list, pcm_or_sdh, none };
// Where ip_addr and ip_port are read from: the job element itself or a child of it. With none,
// read_address leaves both fields alone.
enum class Address { on_job, on_tcp_source, on_tcp_sink, on_udp_sink, none };

// The columns cover what the types have in common. A type with attributes of its own also needs a
// branch in read_settings, which compares the type names.
struct Job_kind {
    const char *type;
    const char *prefix;
    Job_stream stream;
    Sources sources;
    int sinks;  // pcm_sink elements: exact count, or -1 for "as many as sources"
    Address address;
};

// Type names are matched exactly, and the prefix is what the job's id is made from.
// state_event_element tests the same type names, so a rename has to be made there too.
const Job_kind job_kinds[] = {
    {"mtp2_monitor", "m2mo", Job_stream::monitor, Sources::pcm_list, 0, Address::on_job},
    {"lapd_monitor", "ldmo", Job_stream::monitor, Sources::one_pcm, 0, Address::on_job},
    {"atm_aal0_monitor", "a0mo", Job_stream::monitor, Sources::pcm_list, 0, Address::on_job},
    {"atm_aal2_monitor", "a2mo", Job_stream::monitor, Sources::pcm_or_sdh, 0, Address::on_job},
    {"atm_aal5_monitor", "a5mo", Job_stream::monitor, Sources::pcm_or_sdh, 0, Address::on_job},
    {"raw_monitor", "rwmo", Job_stream::monitor, Sources::one_pcm, 0, Address::on_job},
    {"cas_r2_mfc_detector", "mfcd", Job_stream::sink, Sources::one_pcm, 0, Address::on_job},
    {"cas_r2_linesig_monitor", "lsmo", Job_stream::sink, Sources::one_pcm, 0, Address::on_job},
    {"fr_layer", "frly", Job_stream::sink, Sources::pcm_list, -1, Address::on_job},
    {"lapd_layer", "ldly", Job_stream::sink, Sources::one_pcm, 1, Address::on_job},
    {"connection", "conn", Job_stream::none, Sources::one_pcm, 1, Address::none},
    {"tone_detector", "tode", Job_stream::none, Sources::one_pcm, 0, Address::none},
    {"level_detector", "lvde", Job_stream::none, Sources::one_pcm, 0, Address::none},
    {"player", "plyr", Job_stream::player, Sources::none, 1, Address::on_tcp_source},
    {"recorder", "rcdr", Job_stream::sink, Sources::one_pcm, 0, Address::on_tcp_sink},
    {"wide_recorder", "wrec", Job_stream::none, Sources::none, 0, Address::on_udp_sink},
};

// Controllers count too, as session_open puts them in the same list.
constexpr size_t job_limit = 2000;

const Job_kind *find_kind(const std::string &type)
{
    for (const auto &k : job_kinds)
        if (type == k.type)
            return &k;
    return nullptr;
}

// Reads one pcm_source or pcm_sink element.
std::string read_timeslot(Unit_state &unit, const Xml_element &e, Timeslot_ref &slot)
{
    const std::string *span = xml_attribute(e, "span");
    const std::string *ts = xml_attribute(e, "timeslot");
    if (!span || !ts)
        return e.name + " needs span and timeslot";
    Resource *resource = find_span(unit, *span);
    if (!resource)
        return "unknown span " + quoted(*span);
    long v = 0;
    if (!parse_int(*ts, 1, 31, v))
        return "bad timeslot " + quoted(*ts) + " on span " + *span;
    // The span is kept as the client wrote it, while the line key is built from the name of the
    // resource that was found.
    slot.span = *span;
    slot.timeslot = int(v);
    slot.line = line_key(resource->name, slot.timeslot);
    if (const std::string *bw = xml_attribute(e, "bandwidth")) {
        // The range only bounds the number; the list decides. 50 lies within 48 to 64 yet is
        // refused, and 56 is taken.
        if (!parse_int(*bw, 48, 64, v) || (v != 48 && v != 56 && v != 64))
            return "bad bandwidth " + quoted(*bw);
        slot.bandwidth = int(v);
    }
    if (const std::string *fb = xml_attribute(e, "first_bit"); fb && !parse_int(*fb, 0, 7, v))
        return "bad first_bit " + quoted(*fb);
    return "";
}

std::string read_sdh_source(Unit_state &unit, const Xml_element &e, Job &job)
{
    const std::string *name = xml_attribute(e, "name");
    Resource *path = name ? find_resource(unit, *name) : nullptr;
    if (!path || path->kind != Resource_kind::sdh_path)
        return "unknown high-order path " + quoted(name ? *name : "");
    // The port's name is the part of the path's name before the colon: for "a:b" it is "a".
    Resource *port = find_resource(unit, name->substr(0, name->find(':')));
    if (!port || *attribute_value(*port, "payload") != "ATM")
        return port ? port->name + " does not carry ATM (set its payload)" : "no such port";
    job.sdh_source = *name;
    return "";
}

// Collects sources and sinks whatever their number, which check_counts judges later. An sdh_source
// under a kind that does not allow one ends in the last branch, as unexpected. Stops at the first
// child that fails.
std::string read_children(Unit_state &unit, const Job_kind &kind, const Xml_element &e, Job &job)
{
    for (const auto &child : e.children) {
        Timeslot_ref slot;
        std::string why;
        if (child.name == "pcm_source" || child.name == "pcm_sink") {
            why = read_timeslot(unit, child, slot);
            (child.name == "pcm_source" ? job.sources : job.sinks).push_back(slot);
        } else if (child.name == "sdh_source" && kind.sources == Sources::pcm_or_sdh) {
            why = read_sdh_source(unit, child, job);
        } else if (child.name == "tcp_source" || child.name == "tcp_sink" ||
                   child.name == "udp_sink") {
            continue;  // read with the address
        } else {
            why = "unexpected " + quoted(child.name) + " in " + kind.type;
        }
        if (!why.empty())
            return why;
    }
    return "";
}

std::string check_counts(const Job_kind &kind, const Job &job)
{
    size_t n = job.sources.size();
    bool sdh = !job.sdh_source.empty();
    switch (kind.sources) {
    case Sources::one_pcm:
        if (n != 1)
            return std::string(kind.type) + " needs exactly one pcm_source";
        break;
    case Sources::pcm_list:
    case Sources::pcm_or_sdh:
        // An sdh_source stands in for the pcm sources: with one, n must be 0, otherwise 1 to 31.
        // For pcm_list, sdh is false here, since read_children has refused the element.
        if (sdh ? n != 0 : n < 1 || n > 31)
            return std::string(kind.type) + " needs 1 to 31 pcm_source elements" +
                   (kind.sources == Sources::pcm_or_sdh ? " or one sdh_source" : "");
        break;
    case Sources::none:
        if (n)
            return std::string(kind.type) + " takes no pcm_source";
        break;
    }
    // fr_layer has -1, so three sources call for three sinks, while lapd_layer has 1 and needs
    // one. Kinds with 0 refuse any pcm_sink here.
    size_t sinks = kind.sinks < 0 ? n : size_t(kind.sinks);
    if (job.sinks.size() != sinks)
        return std::string(kind.type) + " needs " + std::to_string(sinks) + " pcm_sink element(s)";
    return "";
}

std::string read_address(const Job_kind &kind, const Xml_element &e, Job &job)
{
    const Xml_element *holder = &e;
    if (kind.address == Address::none)
        return "";
    if (kind.address != Address::on_job) {
        const char *name = kind.address == Address::on_tcp_source ? "tcp_source"
                           : kind.address == Address::on_tcp_sink ? "tcp_sink"
                                                                  : "udp_sink";
        holder = xml_child(e, name);
        if (!holder)
            return std::string(kind.type) + " needs a " + name + " element";
    }
    const std::string *ip = xml_attribute(*holder, "ip_addr");
    const std::string *port = xml_attribute(*holder, "ip_port");
    long v = 0;
    if (!ip || !valid_ipv4(*ip))
        return "bad or missing ip_addr " + quoted(ip ? *ip : "");
    if (!port || !parse_int(*port, 1, 65535, v))
        return "bad or missing ip_port " + quoted(port ? *port : "");
    // Address and port are stored together, once both have passed.
    job.ip_addr = *ip;
    job.ip_port = int(v);
    return "";
}

// The default is set first, so an absent attribute counts as success and leaves it in place.
// Anything but the exact words yes and no is a refusal.
std::string read_yes_no(const Xml_element &e, const char *name, bool yes_default, bool &value)
{
    value = yes_default;
    const std::string *v = xml_attribute(e, name);
    if (!v)
        return "";
    if (*v != "yes" && *v != "no")
        return "bad " + std::string(name) + " " + quoted(*v) + " (yes or no)";
    value = *v == "yes";
    return "";
}

std::string read_settings(Unit_state &unit, const Job_kind &kind, const Xml_element &e, Job &job)
{
    long v = 0;
    if (const std::string *tag = xml_attribute(e, "tag")) {
        if (!parse_int(*tag, 0, 65535, v))
            return "bad tag " + quoted(*tag);
        job.tag = int(v);
    }
    std::string type = kind.type;
    if (type == "atm_aal2_monitor" || type == "atm_aal5_monitor") {
        const std::string *vpi = xml_attribute(e, "vpi");
        const std::string *vci = xml_attribute(e, "vci");
        if (!vpi || !parse_int(*vpi, 0, 255, v))
            return "bad or missing vpi";
        job.vpi = int(v);
        if (!vci || !parse_int(*vci, 0, 65535, v))
            return "bad or missing vci";
        job.vci = int(v);
    }
    if (type == "mtp2_monitor") {
        bool fisu = true;
        std::string why = read_yes_no(e, "fisu", true, fisu);
        // The attribute says whether fisu is wanted and the field whether to drop it, so the value
        // is inverted: "no" gives drop_fisu true.
        job.drop_fisu = !fisu;
        return why.empty() ? read_yes_no(e, "esnf", false, job.esnf) : why;
    }
    if (type == "wide_recorder") {
        const std::string *span = xml_attribute(e, "span");
        if (!span || !find_span(unit, *span))
            return "unknown span " + quoted(span ? *span : "");
        // Added here, after check_counts has run, because that demands zero sources for this type.
        // Reading the settings before the count would refuse every wide_recorder.
        job.sources.push_back({*span, 0, 64, ""});
    }
    if (type == "lapd_layer") {
        const std::string *side = xml_attribute(e, "side");
        if (!side || (*side != "network" && *side != "user"))
            return "side must be network or user";
        job.side = *side;
        // The value members refer to fields of job, so the loop writes straight into it. Both
        // attributes are required: sapi from 0 to 63 and tei from 0 to 127.
        const struct {
            const char *name;
            long high;
            int &value;
        } numbers[] = {{"sapi", 63, job.sapi}, {"tei", 127, job.tei}};
        for (const auto &n : numbers) {
            const std::string *s = xml_attribute(e, n.name);
            if (!s || !parse_int(*s, 0, n.high, v))
                return std::string("bad or missing ") + n.name;
            n.value = int(v);
        }
    }
    return "";
}

}  // namespace

Reply handle_new(Unit_state &unit, Session &session, const Xml_element &command)
{
    if (command.children.size() != 1)
        return refuse("new needs exactly one job element");
    const Xml_element &e = command.children[0];
    const Job_kind *kind = find_kind(e.name);
    if (!kind)
        return refuse("unknown job type " + quoted(e.name));
    if (unit.jobs.size() >= job_limit)
        return refuse("too many jobs");
    Job job;
    job.type = kind->type;
    job.stream = kind->stream;
    // check_counts needs the lists and the sdh_source that read_children fills, so it comes
    // second. Later steps are skipped once why holds a reason, and the client sees the first one.
    std::string why = read_children(unit, *kind, e, job);
    if (why.empty())
        why = check_counts(*kind, job);
    if (why.empty())
        why = read_address(*kind, e, job);
    if (why.empty())
        why = read_settings(unit, *kind, e, job);
    if (!why.empty())
        return refuse(why);
    job.id = new_job_id(unit, kind->prefix);
    // Ties the job to this connection: session_close removes the jobs with this owner.
    job.owner = session.controller_id;
    // Kinds with Job_stream::none, such as connection, are marked running from the outset; the
    // others begin as starting.
    job.state = job.stream == Job_stream::none ? "running" : "starting";
    // The list takes a copy, so job can still be read below.
    unit.jobs.push_back(job);
    Reply reply = answer("<job" + xml_attr("id", job.id) + xml_attr("owner", job.owner) + "/>");
    reply.effects.push_back({Effect_kind::start_job, job.id});  // data_start_job picks what runs
    return reply;
}
