// SPDX-License-Identifier: BSD-2-Clause
// Dispatch of the client's messages, and the commands that need no resource logic:
// nop, bye and delete. Installs and their uploads are firmware's (firmware.cpp).

#include "unit/commands_internal.h"

#include <algorithm>

#include "unit/events.h"
#include "unit/firmware.h"

// Turns each message on a control connection into a Reply: the messages to send, the effects to
// carry out after them, and whether to close. handle_message separates uploads from XML, settles
// an install whose file failed to come, and passes the parsed command to handle_command, which
// picks a handler by element name. Flags in Session carry an install from its command to the
// message after it. Opening a session adds a controller job to the unit's job list; closing it
// removes that job and those it owns.
Reply answer(const std::string &body)
{
    Reply r;
    r.messages.push_back({"text/xml", body});
    return r;
}

Reply refuse(const std::string &text)
{
    return answer("<error>" + xml_safe_text(text) + "</error>");
}

// Takes an optional minus sign and decimal digits, so a plus sign, a space or a lone "-" fails.
// The value is written before the range test: "70000" with limits 1 to 65535 stores 70000 and
// returns false. Callers may use the value only after true.
bool parse_int(const std::string &text, long low, long high, long &value)
{
    if (text.empty() || text.size() > 11)
        return false;
    size_t i = text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return false;
    long v = 0;
    for (; i < text.size(); i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    value = text[0] == '-' ? -v : v;
    return value >= low && value <= high;
}

// Four decimal numbers of 0 to 255 (no leading zero) between dots, nothing else: the
// dotted form the system's own address parser takes.
bool valid_ipv4(const std::string &text)
{
    size_t i = 0;
    for (int parts = 1;; parts++) {
        size_t start = i;
        unsigned value = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++)
            if ((value = value * 10 + unsigned(text[i] - '0')) > 255)
                return false;
        if (i == start || (i - start > 1 && text[start] == '0'))
            return false;
        if (i == text.size())
            return parts == 4;
        if (text[i] != '.' || parts == 4)
            return false;
        i++;
    }
}

// Cuts at 60 characters so that a long name from a client cannot swell the answer; a 61-character
// name becomes its first 60 and three dots.
std::string quoted(const std::string &name)
{
    constexpr size_t longest = 60;
    return "'" + (name.size() > longest ? name.substr(0, longest) + "..." : name) + "'";
}

void session_open(Unit_state &unit, Session &session, const std::string &peer_ip, int peer_port)
{
    session = Session{};
    session.peer_ip = peer_ip;
    session.peer_port = peer_port;
    Job job;
    job.id = new_job_id(unit, "ctrl");
    // Owning itself lets session_close find the controller by the same owner test as its jobs.
    job.owner = job.id;
    job.type = "controller";
    job.controller = true;
    job.ip_addr = peer_ip;
    job.ip_port = peer_port;
    job.state = "connected";
    session.controller_id = job.id;
    unit.jobs.push_back(job);
    append_log(unit, "application_log", "api: connection " + job.id + " from " + peer_ip);
}

void session_close(Unit_state &unit, Session &session, std::vector<std::string> &ended)
{
    std::vector<Job> kept;
    for (auto &job : unit.jobs) {
        if (job.owner == session.controller_id || job.id == session.controller_id)
            ended.push_back(job.id);
        else
            kept.push_back(std::move(job));
    }
    unit.jobs = std::move(kept);
    append_log(unit, "application_log", "api: connection " + session.controller_id + " closed");
}

void session_hang_up(Unit_state &unit, const Session &session)
{
    auto &jobs = unit.jobs;
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(),
                              [&](const Job &j) { return j.id == session.controller_id; }),
               jobs.end());
    append_log(unit, "application_log", "api: hung up on connection " + session.controller_id);
}

void job_state_reported(Unit_state &unit, const std::string &job_id, const std::string &state)
{
    if (Job *job = find_job(unit, job_id))
        job->state = state;
}

void job_units_reported(Unit_state &unit, const std::string &job_id, uint64_t units_sent)
{
    if (Job *job = find_job(unit, job_id))  // counts only grow: an older report is let be
        job->units_sent = std::max(job->units_sent, units_sent);
}

namespace {

Reply handle_delete(Unit_state &unit, const Xml_element &command)
{
    const std::string *id = xml_attribute(command, "id");
    if (!id)
        return refuse("delete needs an id");
    Job *job = find_job(unit, *id);
    if (!job)
        return refuse("no job with id " + quoted(*id));
    // Deleting the controller here would leave its connection open without the job that owns the
    // others.
    if (job->controller)
        return refuse("job " + quoted(*id) + " is a controller and ends with its connection");
    for (auto it = unit.jobs.begin(); it != unit.jobs.end(); ++it)
        if (it->id == *id) {
            unit.jobs.erase(it);
            break;
        }
    Reply r = ok_answer();
    r.effects.push_back({Effect_kind::end_job, *id});
    return r;
}

// An install whose file did not come next is refused before the message is handled.
void prepend(Reply &first, Reply &&then)
{
    first.messages.insert(first.messages.end(), then.messages.begin(), then.messages.end());
    first.effects.insert(first.effects.end(), then.effects.begin(), then.effects.end());
    first.close = then.close;
}

Reply handle_xml(Unit_state &unit, Session &session, const std::string &body)
{
    Xml_element command;
    std::string error;
    if (!xml_parse(body, command, error))
        return refuse("malformed command: " + error);
    return handle_command(unit, session, command);
}

}  // namespace

Reply handle_message(Unit_state &unit, Session &session, const Framed_message &message)
{
    // A prefix test. It comes before the flags are touched below, because firmware_upload still
    // needs them.
    if (message.type.rfind("binary/", 0) == 0)
        return firmware_upload(unit, session, message);
    // A message that is not a file ends the wait for a refused install's file, so a later file is
    // no longer dropped silently.
    session.drop_upload = false;
    Reply reply;
    // The refusal is built before the command runs, since a new install would overwrite
    // upload_target. The command's own reply is appended after it.
    if (session.awaiting_upload) {
        session.awaiting_upload = false;
        reply = refuse("install of " + session.upload_target + " expected its file next");
    }
    if (message.type != "text/xml")
        prepend(reply, refuse("unsupported content type " + quoted(message.type)));
    else
        prepend(reply, handle_xml(unit, session, message.body));
    return reply;
}

Reply handle_command(Unit_state &unit, Session &session, const Xml_element &command)
{
    const std::string &verb = command.name;
    if (unit.failsafe && failsafe_refuses(command))
        return refuse(verb + " is not available while the failsafe image runs");
    if (verb == "nop")
        return ok_answer();
    if (verb == "bye") {
        Reply r = ok_answer();
        r.close = true;
        return r;
    }
    if (verb == "query")
        return handle_query(unit, session, command);
    if (verb == "new")
        return handle_new(unit, session, command);
    if (verb == "set" || verb == "enable")
        return handle_set(unit, command, verb == "enable");
    if (verb == "disable")
        return handle_disable(unit, command);
    // Must precede the general reset, which would otherwise take the cpu form too.
    if (verb == "reset" && resets_cpu(command))
        return firmware_reset_cpu();
    if (verb == "reset")
        return handle_reset(unit, command);
    if (verb == "map")
        return handle_map(unit, command);
    if (verb == "unmap")
        return handle_unmap(unit, command);
    if (verb == "delete")
        return handle_delete(unit, command);
    if (verb == "install")
        return firmware_install(unit, session, command);
    return refuse("unknown command " + quoted(verb));
}
