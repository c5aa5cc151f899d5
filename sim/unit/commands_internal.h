// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Helpers shared by the command handlers.

#include <string>

#include "unit/commands.h"

Reply answer(const std::string &body);
Reply refuse(const std::string &text);  // an <error> element with the text
inline Reply ok_answer()
{
    return answer("<ok/>");
}

// Strict decimal integer in [low, high].
bool parse_int(const std::string &text, long low, long high, long &value);
bool valid_ipv4(const std::string &text);

// A name as it may be quoted in an error text.
std::string quoted(const std::string &name);

Reply handle_query(Unit_state &unit, Session &session, const Xml_element &command);
Reply handle_new(Unit_state &unit, Session &session, const Xml_element &command);
Reply handle_set(Unit_state &unit, const Xml_element &command, bool enable);
Reply handle_disable(Unit_state &unit, const Xml_element &command);
Reply handle_reset(Unit_state &unit, const Xml_element &command);
Reply handle_map(Unit_state &unit, const Xml_element &command);
Reply handle_unmap(Unit_state &unit, const Xml_element &command);
