// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// A simulated unit and one control session on it, for tests of what the unit answers.

#include <gtest/gtest.h>

#include <string>

#include "unit/commands.h"

struct Sim_unit_test : ::testing::Test {
    Unit_state unit;
    Session session;

    void SetUp() override { open(); }

    // The unit at power-on, with a fresh session.
    void open(const char *architecture = "vexa2.1", bool failsafe = false)
    {
        unit_init(unit, architecture, "127.0.0.9", failsafe, 0);
        session_open(unit, session, "127.0.0.1", 40000);
    }

    Reply send(const std::string &body, const char *type = "text/xml")
    {
        return handle_message(unit, session, {type, body});
    }

    // The one answer of a command.
    std::string ask(const std::string &body)
    {
        Reply r = send(body);
        EXPECT_EQ(r.messages.size(), 1u) << body;
        return r.messages.empty() ? "" : r.messages[0].body;
    }

    std::string attribute(const std::string &resource, const std::string &key)
    {
        Resource *r = find_resource(unit, resource);
        std::string *v = r ? attribute_value(*r, key) : nullptr;
        return v ? *v : "(none)";
    }
};

inline bool is_error(const std::string &answer)
{
    return answer.rfind("<error>", 0) == 0;
}
