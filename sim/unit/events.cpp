// SPDX-License-Identifier: BSD-2-Clause
// Event bodies (see events.h).

#include "unit/events.h"

#include "unit/xml.h"

namespace {

// Builds the text of the events the unit sends, each a single element wrapped by event(). The
// literals put no space before an attribute, so xml_attr has to bring its own. state_event_element
// maps a job type to the element name that event_job_state takes.
std::string event(const std::string &child)
{
    return "<event>" + child + "</event>";
}

}  // namespace

std::string event_failsafe_mode()
{
    return event("<info reason='failsafe_mode'/>");
}

std::string event_l1_message(const std::string &resource, const std::string &state)
{
    return event("<l1_message" + xml_attr("name", resource) + xml_attr("state", state) + "/>");
}

// The element name goes into the tag as given. An empty one, which state_event_element returns for
// a job type it does not list, would give a tag without a name, so callers must test for it first.
std::string event_job_state(const std::string &element, const std::string &job_id,
                            const std::string &value)
{
    return event("<" + element + xml_attr("id", job_id) + xml_attr("value", value) + "/>");
}

std::string event_install_done(const std::string &resource)
{
    return event("<info reason='install_done'" + xml_attr("name", resource) + "/>");
}

std::string event_message_ended(const std::string &job_id)
{
    return event("<message_ended" + xml_attr("id", job_id) + "/>");
}

std::string event_tone(const std::string &name, unsigned length_ms)
{
    return event("<tone" + xml_attr("name", name) + xml_attr("length", std::to_string(length_ms)) +
                 "/>");
}

std::string event_alarm(const std::string &resource, const std::string &alarm, unsigned sequence)
{
    return event("<alarm" + xml_attr("name", resource) + xml_attr("type", alarm) +
                 xml_attr("sequence", std::to_string(sequence)) + "/>");
}

std::string state_event_element(const std::string &job_type)
{
    if (job_type == "mtp2_monitor")
        return "mtp2_message";
    if (job_type == "lapd_monitor" || job_type == "lapd_layer")
        return "lapd_message";
    // A prefix test: atm_aal0_monitor, atm_aal2_monitor and atm_aal5_monitor all match.
    if (job_type.rfind("atm_aal", 0) == 0)
        return "atm_message";
    if (job_type == "fr_layer")
        return "f_relay_message";
    return "";
}
