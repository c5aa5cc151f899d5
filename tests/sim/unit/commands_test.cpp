// SPDX-License-Identifier: BSD-2-Clause
// What the simulated unit answers to each command, and how its state changes.

#include <gtest/gtest.h>

#include "unit/commands.h"
#include "data/manager.h"
#include "unit/events.h"
#include "unit_fixture.h"

namespace {

struct SimCommands : Sim_unit_test {
    std::string new_job(const std::string &element)
    {
        std::string a = ask("<new>" + element + "</new>");
        size_t start = a.find("id='");
        return a.rfind("<job", 0) == 0 && start != std::string::npos
                   ? a.substr(start + 4, a.find('\'', start + 4) - start - 4)
                   : "refused: " + a;
    }
};

std::string monitor(const std::string &port = "4000")
{
    return "<mtp2_monitor  ip_addr='127.0.0.1' ip_port='" + port +
           "' tag='0'><pcm_source span='1A' timeslot='16'/></mtp2_monitor>";
}

}  // namespace

TEST_F(SimCommands, SimpleCommandsAreAnsweredOk)
{
    EXPECT_EQ(ask("<nop/>"), "<ok/>");
    Reply bye = send("<bye/>");
    ASSERT_EQ(bye.messages.size(), 1u);
    EXPECT_EQ(bye.messages[0].body, "<ok/>");
    EXPECT_TRUE(bye.close);
}

TEST_F(SimCommands, SelfIsTheConnectionsJobWhoseQueryGivesTheClientAddress)
{
    EXPECT_EQ(ask("<query><job id='self'/></query>"), "<state><job id='" + session.controller_id +
                                                          "' owner='" + session.controller_id +
                                                          "'/></state>");
    EXPECT_EQ(ask("<query><job id='" + session.controller_id + "'/></query>"),
              "<state><controller id='" + session.controller_id + "' owner='" +
                  session.controller_id + "' ip_addr='127.0.0.1' ip_port='40000'/></state>");
}

TEST_F(SimCommands, QueriesOfResourcesInventoryAndSchedule)
{
    std::string board = ask("<query><resource name='board'/></query>");
    EXPECT_EQ(
        board.rfind(
            "<state><resource name='board'><attribute name='architecture' value='vexa2.1'/>", 0),
        0u)
        << board;
    std::string inventory = ask("<query verbose='true'><resource name='inventory'/></query>");
    for (const char *name : {"board", "eth1", "os", "cpu", "system_image", "failsafe_image",
                             "start_script", "pcm1A", "pcm4D"})
        EXPECT_NE(inventory.find("<resource name='" + std::string(name) + "'/>"), std::string::npos)
            << name;
    EXPECT_EQ(inventory.find("pcm5A"), std::string::npos);
    EXPECT_EQ(inventory.find("sdh"), std::string::npos);
    std::string job = new_job(monitor());
    EXPECT_EQ(ask("<query><resource name='schedule'/></query>"),
              "<state><job id='" + session.controller_id + "' owner='" + session.controller_id +
                  "'/><job id='" + job + "' owner='" + session.controller_id + "'/></state>");
    EXPECT_EQ(ask("<query><resource name='os'/></query>"),
              "<state><resource name='os'><attribute name='boot mode' value='normal'/>"
              "<attribute name='version' value='4.2.17'/></resource></state>");
}

TEST_F(SimCommands, TextResourcesAreFollowedByTheirText)
{
    for (const char *name :
         {"system_log", "system_log_recent", "start_script", "application_log",
          "application_log_recent", "standby_application_log", "standby_system_log"}) {
        Reply r = send("<query><resource name='" + std::string(name) + "'/></query>");
        ASSERT_EQ(r.messages.size(), 2u) << name;
        EXPECT_EQ(r.messages[1].type, "text/plain");
        EXPECT_NE(r.messages[0].body.find("<attribute name='size' value='" +
                                          std::to_string(r.messages[1].body.size()) + "'/>"),
                  std::string::npos)
            << r.messages[0].body;
    }
    Reply log = send("<query><resource name='application_log'/></query>");
    EXPECT_NE(log.messages[1].body.find("connection " + session.controller_id + " from 127.0.0.1"),
              std::string::npos);
}

TEST(SimUnit, SystemLogCanBePaddedToAGivenSize)
{
    Unit_state unit;
    unit_init(unit, "vexa2.1", "127.0.0.9", false, 19999999);
    EXPECT_EQ(find_resource(unit, "system_log")->text.size(), 19999999u);
}

TEST_F(SimCommands, RefusalsAreErrorsWithAText)
{
    struct Case {
        const char *command;
        const char *says;
    };
    const Case cases[] = {
        {"<query><resource name='pcm9Z'/></query>", "unknown resource 'pcm9Z'"},
        {"<query><job id='m2mo77'/></query>", "no job with id 'm2mo77'"},
        {"<query/>", "exactly one"},
        {"<query><resource/></query>", "needs a name"},
        {"<query><thing/></query>", "cannot query"},
        {"<frobnicate/>", "unknown command 'frobnicate'"},
        {"<set name='pcm1A'><attribute name='colour' value='red'/></set>", "no attribute 'colour'"},
        {"<set name='pcm1A'><attribute name='code_violation' value='5'/></set>", "read-only"},
        {"<set name='pcm1A'><attribute name='status' value='maybe'/></set>", "bad value 'maybe'"},
        {"<set name='pcm1A'><attr name='status' value='enabled'/></set>",
         "expected attribute elements"},
        {"<set><attribute name='status' value='enabled'/></set>", "needs a resource name"},
        {"<enable name='board'></enable>", "board cannot be enabled"},
        {"<disable name='cpu'/>", "cpu cannot be disabled"},
        {"<disable name='pcm7A'/>", "unknown resource 'pcm7A'"},
        {"<reset><resource name='nothing'/></reset>", "unknown resource 'nothing'"},
        {"<reset/>", "exactly one resource"},
        {"<map target_type='pcm_source'><sdh_source name='sdh1:hop1_1:vc12_9'/></map>",
         "no SDH ports"},
        {"<unmap name='pcm1A'/>", "not made by map"},
        {"<delete id='ldmo4'/>", "no job with id 'ldmo4'"},
        {"<delete/>", "needs an id"},
        {"<install name='board'/>", "cannot install"},
        {"<nop", "malformed command"},
        {"", "malformed command: empty command"},
        {"<set name='pcm1A'><attribute name='<bad>' value='x'/></set>", "'?bad?'"},
    };
    for (const auto &c : cases) {
        std::string a = ask(c.command);
        EXPECT_TRUE(is_error(a)) << c.command << " -> " << a;
        EXPECT_NE(a.find(c.says), std::string::npos) << c.command << " -> " << a;
        EXPECT_EQ(a.find('<', 1), a.size() - 8) << "only the closing tag: " << a;
    }
    EXPECT_EQ(attribute("pcm1A", "status"), "disabled");
}

TEST_F(SimCommands, ARefusedSetChangesNothing)
{
    EXPECT_TRUE(is_error(ask("<set name='pcm1A'><attribute name='status' value='enabled'/>"
                             "<attribute name='framing' value='wobbly'/></set>")));
    EXPECT_EQ(attribute("pcm1A", "status"), "disabled");
}

TEST_F(SimCommands, LayerOneChangesAreAnnouncedToEveryone)
{
    Reply r = send("<set name='pcm2B'><attribute name='status' value='enabled'/>"
                   "<attribute name='tx_enabled' value='false'/>"
                   "<attribute name='monitoring' value='true'/></set>");
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].body, "<ok/>");
    ASSERT_EQ(r.effects.size(), 1u);
    EXPECT_EQ(r.effects[0].kind, Effect_kind::broadcast_event);
    EXPECT_EQ(r.effects[0].text, event_l1_message("pcm2B", "OK"));
    EXPECT_EQ(attribute("pcm2B", "l1_state"), "OK");
    EXPECT_EQ(attribute("pcm2B", "monitoring"), "true");
    EXPECT_TRUE(
        send("<set name='pcm2B'><attribute name='status' value='enabled'/></set>").effects.empty())
        << "no change, no event";
    Reply off = send("<disable name='pcm2B'/>");
    ASSERT_EQ(off.effects.size(), 1u);
    EXPECT_EQ(off.effects[0].text, "<event><l1_message name='pcm2B' state='disabled'/></event>");
    EXPECT_EQ(attribute("pcm2B", "status"), "disabled");
}

TEST_F(SimCommands, ResetClearsCounters)
{
    set_attribute(*find_resource(unit, "pcm1C"), "code_violation", "17");
    EXPECT_EQ(ask("<reset><resource name='pcm1C'/></reset>"), "<ok/>");
    EXPECT_EQ(attribute("pcm1C", "code_violation"), "0");
    EXPECT_EQ(ask("<reset><resource name='cpu'/></reset>"), "<ok/>");
}

TEST_F(SimCommands, EveryKindOfJobIsAcceptedWithAFreshId)
{
    struct Case {
        std::string element;
        const char *prefix;
    };
    // clang-format off
    const Case cases[] = {
        {monitor(), "m2mo"},
        {"<mtp2_monitor  fisu='no' esnf='yes' ip_addr='127.0.0.1' ip_port='4001' tag='1'>"
         "<pcm_source span='1A' timeslot='1' bandwidth='56'/><pcm_source span='1A' timeslot='2' "
         "bandwidth='48' first_bit='1'/></mtp2_monitor>", "m2mo"},
        {"<lapd_monitor  ip_addr='127.0.0.1' ip_port='4002' tag='2'><pcm_source span='1B' "
         "timeslot='16' bandwidth='64' first_bit='0' /></lapd_monitor>", "ldmo"},
        {"<atm_aal0_monitor ip_addr='127.0.0.1' ip_port='4003' tag='3'><pcm_source span='1A' "
         "timeslot='1'/></atm_aal0_monitor>", "a0mo"},
        {"<atm_aal2_monitor ip_addr='127.0.0.1' ip_port='4004' tag='4' vpi='1' vci='33'>"
         "<pcm_source span='2A' timeslot='1'/></atm_aal2_monitor>", "a2mo"},
        {"<atm_aal5_monitor ip_addr='127.0.0.1' ip_port='4005' tag='5' vpi='0' vci='5'>"
         "<pcm_source span='2A' timeslot='2'/></atm_aal5_monitor>", "a5mo"},
        {"<raw_monitor ip_addr='127.0.0.1' ip_port='4006' tag='6'><pcm_source span='3C' "
         "timeslot='31'/></raw_monitor>", "rwmo"},
        {"<cas_r2_mfc_detector tag='7' direction='forward' ip_addr='127.0.0.1' ip_port='4007'>"
         "<pcm_source span='1A' timeslot='3'/></cas_r2_mfc_detector>", "mfcd"},
        {"<cas_r2_linesig_monitor tag='8' ip_addr='127.0.0.1' ip_port='4008'><pcm_source "
         "span='1A' timeslot='4'/></cas_r2_linesig_monitor>", "lsmo"},
        {"<fr_layer ip_addr='127.0.0.1' ip_port='4009'><pcm_source span='1A' timeslot='1'/>"
         "<pcm_source span='1A' timeslot='2'/><pcm_sink span='1A' timeslot='1'/><pcm_sink "
         "span='1A' timeslot='2'/></fr_layer>", "frly"},
        {"<lapd_layer side='user' sapi='0' tei='0' ip_addr='127.0.0.1' ip_port='4010' tag='9'>"
         "<pcm_source span='1A' timeslot='16'/><pcm_sink span='1A' timeslot='16'/></lapd_layer>",
         "ldly"},
        {"<connection><pcm_source span='1A' timeslot='5'/><pcm_sink   span='2A' timeslot='5'/>"
         "</connection>", "conn"},
        {"<tone_detector><pcm_source span='1A' timeslot='6'/></tone_detector>", "tode"},
        {"<level_detector threshold='-30'><pcm_source span='1A' timeslot='7'/></level_detector>",
         "lvde"},
        {"<player><tcp_source ip_addr='127.0.0.1' ip_port='4011'/><pcm_sink span='1A' "
         "timeslot='8'/></player>", "plyr"},
        {"<recorder><pcm_source span='1A' timeslot='9'/><tcp_sink ip_addr='127.0.0.1' "
         "ip_port='4012'/></recorder>", "rcdr"},
        {"<wide_recorder span='1A'><udp_sink ip_addr='127.0.0.1' ip_port='4013'/></wide_recorder>",
         "wrec"},
    };
    // clang-format on
    std::vector<std::string> ids;
    for (const auto &c : cases) {
        std::string id = new_job(c.element);
        EXPECT_EQ(id.rfind(c.prefix, 0), 0u) << c.element << " -> " << id;
        for (const auto &seen : ids)
            EXPECT_NE(id, seen);
        ids.push_back(id);
        ASSERT_NE(find_job(unit, id), nullptr);
        EXPECT_EQ(find_job(unit, id)->owner, session.controller_id);
    }
    const Job *m = find_job(unit, ids[1]);
    EXPECT_TRUE(m->drop_fisu);
    EXPECT_TRUE(m->esnf);
    EXPECT_EQ(m->tag, 1);
    EXPECT_EQ(m->sources.size(), 2u);
    EXPECT_EQ(m->sources[1].bandwidth, 48);
    EXPECT_EQ(line_bytes_per_second(*m), 7000 + 6000);
}

TEST_F(SimCommands, JobsStartOnceAnswered)
{
    // Every job is started after its answer; the data side decides what then runs.
    for (std::string job : {monitor(), std::string("<tone_detector><pcm_source span='1A' "
                                                   "timeslot='6'/></tone_detector>")}) {
        Reply r = send("<new>" + job + "</new>");
        ASSERT_EQ(r.effects.size(), 1u) << job;
        EXPECT_EQ(r.effects[0].kind, Effect_kind::start_job);
        EXPECT_NE(r.messages[0].body.find("id='" + r.effects[0].text + "'"), std::string::npos);
    }
}

TEST_F(SimCommands, JobQueriesListTheJobsAttributes)
{
    std::string id = new_job("<atm_aal5_monitor ip_addr='127.0.0.1' ip_port='4005' tag='5' vpi='0'"
                             " vci='5'><pcm_source span='2A' timeslot='2'/></atm_aal5_monitor>");
    std::string a = ask("<query><job id='" + id + "'/></query>");
    EXPECT_EQ(a.rfind("<state><job id='" + id + "' owner='" + session.controller_id + "'>", 0), 0u)
        << a;
    for (const char *part : {"name='type' value='atm_aal5_monitor'", "name='tag' value='5'",
                             "name='ip_port' value='4005'", "name='sources' value='2A:2'",
                             "name='vci' value='5'", "name='signal_units' value='0'"})
        EXPECT_NE(a.find(part), std::string::npos) << part << " in " << a;
}

TEST_F(SimCommands, BadJobsAreRefused)
{
    struct Case {
        std::string element;
        const char *says;
    };
    // clang-format off
    const Case cases[] = {
        {"<teleporter/>", "unknown job type 'teleporter'"},
        {"<mtp2_monitor  ip_addr='127.0.0.1' ip_port='1' tag='0'><pcm_source span='9Q' timeslot='1'/></mtp2_monitor>", "unknown span '9Q'"},
        {"<mtp2_monitor  ip_addr='127.0.0.1' ip_port='1' tag='0'><pcm_source span='1A' timeslot='0'/></mtp2_monitor>", "bad timeslot '0'"},
        {"<mtp2_monitor  ip_addr='127.0.0.1' ip_port='1' tag='0'><pcm_source span='1A' timeslot='32'/></mtp2_monitor>", "bad timeslot '32'"},
        {"<mtp2_monitor  ip_addr='127.0.0.1' ip_port='1' tag='0'><pcm_source span='1A' timeslot='x'/></mtp2_monitor>", "bad timeslot"},
        {"<mtp2_monitor  ip_addr='127.0.0.1' ip_port='1' tag='0'><pcm_source span='1A' timeslot='1' bandwidth='32'/></mtp2_monitor>", "bad bandwidth '32'"},
        {"<mtp2_monitor  ip_addr='127.0.0.1' ip_port='1' tag='0'></mtp2_monitor>", "1 to 31 pcm_source"},
        {"<mtp2_monitor  fisu='maybe' ip_addr='127.0.0.1' ip_port='1' tag='0'><pcm_source span='1A' timeslot='1'/></mtp2_monitor>", "bad fisu"},
        {"<mtp2_monitor  ip_addr='localhost' ip_port='1' tag='0'><pcm_source span='1A' timeslot='1'/></mtp2_monitor>", "bad or missing ip_addr"},
        {"<mtp2_monitor  ip_addr='127.0.0.256' ip_port='1' tag='0'><pcm_source span='1A' timeslot='1'/></mtp2_monitor>", "bad or missing ip_addr"},
        {"<mtp2_monitor  ip_addr='127.0.0.01' ip_port='1' tag='0'><pcm_source span='1A' timeslot='1'/></mtp2_monitor>", "bad or missing ip_addr"},
        {"<mtp2_monitor  ip_addr='127.0.1' ip_port='1' tag='0'><pcm_source span='1A' timeslot='1'/></mtp2_monitor>", "bad or missing ip_addr"},
        {"<mtp2_monitor  ip_addr='127.0.0.1.' ip_port='1' tag='0'><pcm_source span='1A' timeslot='1'/></mtp2_monitor>", "bad or missing ip_addr"},
        {"<mtp2_monitor  ip_addr='127.0.0.1' ip_port='70000' tag='0'><pcm_source span='1A' timeslot='1'/></mtp2_monitor>", "bad or missing ip_port"},
        {"<mtp2_monitor  ip_addr='127.0.0.1' tag='0'><pcm_source span='1A' timeslot='1'/></mtp2_monitor>", "ip_port"},
        {"<mtp2_monitor  ip_addr='127.0.0.1' ip_port='1' tag='-1'><pcm_source span='1A' timeslot='1'/></mtp2_monitor>", "bad tag"},
        {"<lapd_monitor  ip_addr='127.0.0.1' ip_port='1' tag='0'><pcm_source span='1A' timeslot='1'/><pcm_source span='1A' timeslot='2'/></lapd_monitor>", "exactly one pcm_source"},
        {"<atm_aal5_monitor ip_addr='127.0.0.1' ip_port='1' tag='0' vpi='0'><pcm_source span='1A' timeslot='1'/></atm_aal5_monitor>", "vci"},
        {"<atm_aal5_monitor ip_addr='127.0.0.1' ip_port='1' tag='0' vpi='0' vci='5'><sdh_source name='sdh1:hop1_1'/></atm_aal5_monitor>", "high-order path"},
        {"<raw_monitor ip_addr='127.0.0.1' ip_port='1' tag='0'><pcm_source span='sdh1:hop1_1' timeslot='0'/></raw_monitor>", "unknown span"},
        {"<lapd_layer side='both' sapi='0' tei='0' ip_addr='127.0.0.1' ip_port='1' tag='0'><pcm_source span='1A' timeslot='16'/><pcm_sink span='1A' timeslot='16'/></lapd_layer>", "side"},
        {"<connection><pcm_source span='1A' timeslot='5'/></connection>", "pcm_sink"},
        {"<player><pcm_sink span='1A' timeslot='8'/></player>", "tcp_source"},
        {"<mtp2_monitor  ip_addr='127.0.0.1' ip_port='1' tag='0'><pcm_source span='1A' timeslot='1'/><banana/></mtp2_monitor>", "unexpected 'banana'"},
    };
    // clang-format on
    for (const auto &c : cases) {
        std::string a = ask("<new>" + c.element + "</new>");
        EXPECT_TRUE(is_error(a)) << c.element << " -> " << a;
        EXPECT_NE(a.find(c.says), std::string::npos) << c.element << " -> " << a;
    }
    EXPECT_TRUE(is_error(ask("<new/>")));
    EXPECT_TRUE(is_error(ask("<new>" + monitor() + monitor() + "</new>")));
    EXPECT_EQ(unit.jobs.size(), 1u) << "only the controller";
}

TEST_F(SimCommands, DeleteEndsAJobButNotAController)
{
    std::string id = new_job(monitor());
    Reply r = send("<delete id='" + id + "'/>");
    EXPECT_EQ(r.messages[0].body, "<ok/>");
    ASSERT_EQ(r.effects.size(), 1u);
    EXPECT_EQ(r.effects[0].kind, Effect_kind::end_job);
    EXPECT_EQ(r.effects[0].text, id);
    EXPECT_EQ(find_job(unit, id), nullptr);
    EXPECT_TRUE(is_error(ask("<delete id='" + id + "'/>")));
    EXPECT_TRUE(is_error(ask("<delete id='" + session.controller_id + "'/>")));
}

TEST_F(SimCommands, ClosingAConnectionEndsTheJobsItOwns)
{
    Session other;
    session_open(unit, other, "127.0.0.1", 40001);
    std::string mine = new_job(monitor());
    std::swap(session, other);
    std::string theirs = new_job(monitor("4001"));
    std::swap(session, other);
    std::vector<std::string> ended;
    session_close(unit, session, ended);
    EXPECT_EQ(ended, (std::vector<std::string>{session.controller_id, mine}));
    EXPECT_NE(find_job(unit, theirs), nullptr);
    EXPECT_NE(find_job(unit, other.controller_id), nullptr);
}

TEST_F(SimCommands, HangingUpRemovesOnlyTheController)
{
    std::string mine = new_job(monitor());
    unit.now_s = 86400 * 365 + 3661;  // the time its owner gives it
    session_hang_up(unit, session);
    EXPECT_EQ(find_job(unit, session.controller_id), nullptr);
    EXPECT_NE(find_job(unit, mine), nullptr) << "its jobs go on without it";
    Resource *log = find_resource(unit, "application_log");
    ASSERT_NE(log, nullptr);
    EXPECT_NE(log->text.find("\n1971-01-01 01:01:01 api: hung up on connection " +
                             session.controller_id + "\n"),
              std::string::npos)
        << log->text;
}

TEST_F(SimCommands, WhatTheDataSideReportsShowsInQueries)
{
    std::string id = new_job(monitor());
    job_state_reported(unit, id, "in_service");
    job_units_reported(unit, id, 120);
    job_units_reported(unit, id, 80);  // taken before the 120, reported after
    std::string a = ask("<query><job id='" + id + "'/></query>");
    EXPECT_NE(a.find("name='state' value='in_service'"), std::string::npos) << a;
    EXPECT_NE(a.find("name='signal_units' value='120'"), std::string::npos) << a;
    size_t jobs = unit.jobs.size();
    job_state_reported(unit, "m2mo999", "out_of_service");  // gone already
    job_units_reported(unit, "m2mo999", 5);
    EXPECT_EQ(unit.jobs.size(), jobs);
}

TEST_F(SimCommands, OpticalUnitsHavePortsPathsAndMappedE1s)
{
    open("orla3.0");
    EXPECT_EQ(attribute("board", "architecture"), "orla3.0");
    std::string inventory = ask("<query><resource name='inventory'/></query>");
    for (const char *name :
         {"sdh1", "sdh4", "sdh1:hop1_1", "sdh2:hop2_1", "pcm51", "pcm55", "pcm58"})
        EXPECT_NE(inventory.find("'" + std::string(name) + "'"), std::string::npos) << name;
    EXPECT_EQ(inventory.find("pcm1A"), std::string::npos);
    EXPECT_EQ(ask("<enable name='pcm55'></enable>"), "<ok/>");
    EXPECT_EQ(attribute("pcm55", "status"), "enabled");
    EXPECT_EQ(ask("<enable name='sdh1'><attribute name='payload' value='ATM'/></enable>"), "<ok/>");
    EXPECT_EQ(attribute("sdh1", "payload"), "ATM");
    EXPECT_EQ(
        new_job("<atm_aal5_monitor ip_addr='127.0.0.1' ip_port='4005' tag='0' vpi='0' vci='5'>"
                "<sdh_source name='sdh1:hop1_1'/></atm_aal5_monitor>")
            .rfind("a5mo", 0),
        0u);
    std::string refused =
        ask("<new><atm_aal2_monitor ip_addr='127.0.0.1' ip_port='4005' tag='0' vpi='0' "
            "vci='5'><sdh_source name='sdh2:hop2_1'/></atm_aal2_monitor></new>");
    EXPECT_NE(refused.find("sdh2 does not carry ATM"), std::string::npos) << refused;
    EXPECT_EQ(new_job("<lapd_monitor  ip_addr='127.0.0.1' ip_port='4002' tag='1'><pcm_source "
                      "span='pcm55' timeslot='16' bandwidth='64' first_bit='0' /></lapd_monitor>")
                  .rfind("ldmo", 0),
              0u);
}

TEST_F(SimCommands, MapMakesAPcmSourceThatUnmapRemoves)
{
    open("orla3.0");
    std::string a =
        ask("<map target_type='pcm_source'><sdh_source name='sdh2:hop2_1:vc12_3'/></map>");
    ASSERT_EQ(a.rfind("<resource name='pcm59'", 0), 0u) << a;
    EXPECT_EQ(attribute("pcm59", "sdh_source"), "sdh2:hop2_1:vc12_3");
    EXPECT_NE(ask("<map target_type='pcm_source'><sdh_source name='sdh2:hop2_1:vc12_4'/></map>")
                  .find("'pcm60'"),
              std::string::npos);
    for (const char *bad :
         {"<map target_type='pcm_source'><sdh_source name='sdh2:hop2_1:vc12_3'/></map>",
          "<map target_type='pcm_source'><sdh_source name='sdh9:hop9_1:vc12_1'/></map>",
          "<map target_type='pcm_source'><sdh_source name='sdh2:hop2_1:'/></map>",
          "<map target_type='sdh_source'><sdh_source name='sdh2:hop2_1:vc12_5'/></map>",
          "<map target_type='pcm_source'/>"})
        EXPECT_TRUE(is_error(ask(bad))) << bad;
    EXPECT_EQ(ask("<unmap name='pcm59'/>"), "<ok/>");
    EXPECT_EQ(find_resource(unit, "pcm59"), nullptr);
    EXPECT_TRUE(is_error(ask("<unmap name='pcm59'/>")));
    EXPECT_TRUE(is_error(ask("<unmap name='pcm51'/>"))) << "made at start, not by map";
}

TEST(SimUnit, FailsafeUnitsRunTheFailsafeImage)
{
    Unit_state unit;
    unit_init(unit, "vexa2", "127.0.0.9", true, 0);
    EXPECT_EQ(*attribute_value(*find_resource(unit, "system_image"), "busy"), "false");
    EXPECT_EQ(*attribute_value(*find_resource(unit, "failsafe_image"), "busy"), "true");
    EXPECT_EQ(*attribute_value(*find_resource(unit, "os"), "boot mode"), "failsafe");
}
