// SPDX-License-Identifier: BSD-2-Clause
// Installs, image versions, the failsafe image's refusals and the state a restart
// leaves on the simulated unit.

#include <gtest/gtest.h>

#include "unit/commands.h"
#include "unit/events.h"
#include "unit/firmware.h"
#include "options.h"
#include "unit_fixture.h"

namespace {

// Drives the simulated unit through commands and uploads and checks its replies, then reads the
// unit's resource attributes to see what changed. An install takes two steps: the command names a
// resource and the next message carries its file, so the order of the sends matters. Work such as
// a finished install or a restart comes back as an effect beside the messages. A reset only asks
// for the restart, and the tests that need a rebooted unit call unit_reboot themselves. The
// remaining tests call the version reader, the fault script parser and the option parser directly.
const std::string UNLOCK_FAILSAFE =
    "<set name='failsafe_image'><attribute name='locked' value='false'/></set>";

using SimFirmware = Sim_unit_test;

}  // namespace

TEST_F(SimFirmware, AnImageIsWrittenFromTheFileThatFollows)
{
    // The image starts out locked and an install into a locked image is refused, so the unlock has
    // to come first.
    ASSERT_EQ(ask(UNLOCK_FAILSAFE), "<ok/>");
    EXPECT_TRUE(send("<install name='failsafe_image'/>").messages.empty()) << "waits for the file";
    Reply done = send("vexa2_failsafe_10a.vexa\n" + std::string(5000, '\xee'), "binary/filesystem");
    EXPECT_TRUE(done.messages.empty()) << "answered as the image is written";
    // The completion travels as an effect that holds the event text, which is why the reply itself
    // has no message.
    ASSERT_EQ(done.effects.size(), 1u);
    EXPECT_EQ(done.effects[0].kind, Effect_kind::install_done);
    EXPECT_EQ(done.effects[0].text, event_install_done("failsafe_image"));
    EXPECT_EQ(attribute("failsafe_image", "version"), "vexa2_failsafe_10a");
    // The whole upload counts, with its first line: 23 characters of name and suffix, a newline
    // and 5000 filler bytes make 5024.
    EXPECT_EQ(attribute("failsafe_image", "installed_bytes"), "5024");
    EXPECT_EQ(attribute("failsafe_image", "busy"), "false");
}

TEST_F(SimFirmware, TheStartScriptIsStoredAndAnsweredAtOnce)
{
    EXPECT_TRUE(send("<install name='start_script'/>").messages.empty());
    Reply script = send("<script>boot</script>", "binary/file");
    ASSERT_EQ(script.messages.size(), 1u);
    EXPECT_EQ(script.messages[0].body, "<ok/>");
    EXPECT_TRUE(script.effects.empty());
    Reply text = send("<query><resource name='start_script'/></query>");
    // The query is answered by two messages, and the second is the stored script exactly as it was
    // uploaded.
    ASSERT_EQ(text.messages.size(), 2u);
    EXPECT_EQ(text.messages[1].body, "<script>boot</script>");
}

// A client may send its file without waiting for the answer to the install. The refusal is given
// to the command, so the file that follows must pass in silence or the answers would no longer
// match the commands.
TEST_F(SimFirmware, RefusedInstallsAreAnsweredOnceAndTheirFileDropped)
{
    struct Case {
        const char *command;
        const char *says;
    } cases[] = {
        {"<install name='failsafe_image'/>", "failsafe_image is locked"},
        {"<install name='system_image'/>", "is running"},
        {"<install name='board'/>", "cannot install into 'board'"},
        {"<install/>", "cannot install into ''"},
    };
    for (const Case &c : cases) {
        std::string a = ask(c.command);
        EXPECT_TRUE(is_error(a)) << c.command;
        EXPECT_NE(a.find(c.says), std::string::npos) << a;
        Reply file = send("vexa2_system_40a.vexa\n", "binary/filesystem");
        EXPECT_TRUE(file.messages.empty() && file.effects.empty()) << c.command;
        // An ordinary command right after the dropped file gets its plain answer, so nothing is
        // left waiting from the refused install.
        EXPECT_EQ(ask("<nop/>"), "<ok/>") << c.command;
    }
    // Both images still carry their starting versions, so no dropped file was written.
    EXPECT_EQ(attribute("system_image", "version"), "vexa2_system_36b");
    EXPECT_EQ(attribute("failsafe_image", "version"), "vexa2_failsafe_9a");
}

TEST_F(SimFirmware, UploadsOutOfTurnOrOfTheWrongKind)
{
    EXPECT_TRUE(is_error(send("data", "binary/file").messages.at(0).body)) << "no install before";
    ask(UNLOCK_FAILSAFE);
    send("<install name='failsafe_image'/>");
    // An accepted install is still waiting here. A command in place of the file ends that wait,
    // and the install's error has to come before the command's own answer.
    Reply both = send("<nop/>");
    ASSERT_EQ(both.messages.size(), 2u) << "the install's refusal, then the nop's answer";
    EXPECT_TRUE(is_error(both.messages[0].body));
    EXPECT_EQ(both.messages[1].body, "<ok/>");
    send("<install name='failsafe_image'/>");
    EXPECT_TRUE(is_error(send("x", "binary/file").messages.at(0).body))
        << "an image is a filesystem";
    send("<install name='start_script'/>");
    EXPECT_TRUE(is_error(send("x", "binary/filesystem").messages.at(0).body))
        << "a script is a file";
    EXPECT_EQ(ask("<nop/>"), "<ok/>") << "nothing awaited any more";
    // The refused install leaves a file to be dropped, but the command after it cancels that. The
    // later upload therefore gets an error like one sent with no install, instead of vanishing
    // silently.
    send("<install name='board'/>");
    EXPECT_EQ(ask("<nop/>"), "<ok/>") << "a refused install followed by no file";
    EXPECT_TRUE(is_error(send("x", "binary/file").messages.at(0).body));
}

TEST(SimRelease, TheFirstLineNamesTheVersion)
{
    // The name ends at the line break, a carriage return before it is cut off, and a .vexa suffix
    // goes only if something remains. Empty content gives an empty version, while an empty first
    // line gives "unknown", as do blanks, markup, control bytes and names over 100 characters. The
    // "\x7f" literals are split from "ELF" because E is a hex digit and would join the escape.
    struct Case {
        std::string content;
        const char *version;
        // clang-format off
    } cases[] = {
        {"vexa2_system_37a.vexa\n\x7f" "ELF", "vexa2_system_37a"},
        {"VEXA2_system_36b.vexa\r\nrest", "VEXA2_system_36b"},
        {"vexa2_failsafe_8z", "vexa2_failsafe_8z"},
        {"snapshot-2024.img\n", "snapshot-2024.img"},
        {".vexa\n", ".vexa"},
        {"", ""},
        {"\n", "unknown"},
        {"\x7f" "ELF\x01\x02", "unknown"},
        {"vexa2 system 37a.vexa\n", "unknown"},
        {"<script/>", "unknown"},
        {std::string(101, 'v') + "\n", "unknown"},
        {std::string(100, 'v') + "\n", nullptr},
    };
    // clang-format on
    for (const Case &c : cases) {
        // The null version stands for the longest accepted name, 100 letters, which is built here
        // because the table holds only literals.
        std::string expected = c.version ? c.version : std::string(100, 'v');
        EXPECT_EQ(release_version(c.content), expected) << c.content.substr(0, 30);
    }
}

TEST(SimRelease, FreshUnitsRunVersionsEveryInstallationAccepts)
{
    struct Case {
        const char *architecture, *system, *failsafe;
    } cases[] = {
        {"vexa2.1", "vexa2_system_36b", "vexa2_failsafe_9a"},
        {"vexa2", "vexa2_system_36b", "vexa2_failsafe_9a"},
        {"vexa3.0", "vexa3_system_40a", "vexa3_failsafe_15a"},
        {"orla3.0", "orla3_system_40a", "orla3_failsafe_15a"},
        {"vexa1", "vexa1_system_31a", "vexa1_failsafe_5a"},
    };
    // A new unit for each row keeps one architecture's versions from showing up in the next.
    for (const Case &c : cases) {
        Unit_state unit;
        unit_init(unit, c.architecture, "127.0.0.9", false, 0);
        EXPECT_EQ(*attribute_value(*find_resource(unit, "system_image"), "version"), c.system);
        EXPECT_EQ(*attribute_value(*find_resource(unit, "failsafe_image"), "version"), c.failsafe);
    }
}

TEST(SimRelease, ScriptedVersions)
{
    Fault_script script;
    std::string error;
    ASSERT_TRUE(fault_parse_line("version failsafe_image vexa2_failsafe_8z", script, error));
    // Leaving out the text is valid and means an empty version, not an unchanged one: system_image
    // ends as "" instead of vexa2_system_36b.
    ASSERT_TRUE(fault_parse_line("version system_image", script, error));
    ASSERT_TRUE(fault_parse_line("install-done-first", script, error));
    EXPECT_TRUE(script.install_done_first);
    // An unknown image, a missing image and a surplus word are refused. The script is applied
    // after these failures, so the lines accepted earlier must survive them.
    for (const char *bad : {"version board x", "version", "install-done-first now"})
        EXPECT_FALSE(fault_parse_line(bad, script, error)) << bad;
    Unit_state unit;
    unit_init(unit, "vexa2.1", "127.0.0.9", false, 0);
    // Parsing only records the versions. They reach the unit here, after unit_init has set the
    // starting ones.
    apply_scripted_versions(unit, script);
    EXPECT_EQ(*attribute_value(*find_resource(unit, "failsafe_image"), "version"),
              "vexa2_failsafe_8z");
    EXPECT_EQ(*attribute_value(*find_resource(unit, "system_image"), "version"), "");
}

TEST_F(SimFirmware, OnlyAResetOfTheCpuRestarts)
{
    Reply cpu = send("<reset><resource name='cpu'/></reset>");
    ASSERT_EQ(cpu.messages.size(), 1u);
    EXPECT_EQ(cpu.messages[0].body, "<ok/>");
    ASSERT_EQ(cpu.effects.size(), 1u);
    EXPECT_EQ(cpu.effects[0].kind, Effect_kind::restart);
    // Naming the cpu twice does not count as a reset of the cpu; the resource has to stand alone.
    for (const char *other : {"<reset><resource name='pcm1A'/></reset>",
                              "<reset><resource name='cpu'/><resource name='cpu'/></reset>"})
        EXPECT_TRUE(send(other).effects.empty()) << other;
}

TEST_F(SimFirmware, ARestartKeepsTheImagesScriptAndBootModeOnly)
{
    ask(UNLOCK_FAILSAFE);
    send("<install name='start_script'/>");
    send("<script>kept</script>", "binary/file");
    ask("<set name='pcm1A'><attribute name='status' value='enabled'/></set>");
    ask("<set name='os'><attribute name='boot mode' value='failsafe'/></set>");
    ask("<new><tone_detector><pcm_source span='1A' timeslot='3'/></tone_detector></new>");
    // The job ids and the next number are copied before the reboot, since the reboot empties the
    // job list.
    std::vector<std::string> jobs;
    for (const Job &job : unit.jobs)
        jobs.push_back(job.id);
    unsigned next_job = unit.next_job_number;

    std::vector<std::string> ended;
    unit_reboot(unit, 0, ended);
    // The reboot reports the ids of the jobs it ended, in the order in which the unit held them.
    EXPECT_EQ(ended, jobs);
    EXPECT_TRUE(unit.jobs.empty());
    EXPECT_TRUE(unit.failsafe);
    // The running image is the busy one, so the flag moves to failsafe_image and leaves
    // system_image.
    EXPECT_EQ(attribute("failsafe_image", "busy"), "true");
    EXPECT_EQ(attribute("system_image", "busy"), "false");
    EXPECT_EQ(attribute("failsafe_image", "locked"), "false");
    EXPECT_EQ(attribute("system_image", "version"), "vexa2_system_36b");
    EXPECT_EQ(attribute("os", "boot mode"), "failsafe");
    // The port was enabled before the reboot, so "disabled" shows that its setting was lost,
    // unlike the lock and the boot mode.
    EXPECT_EQ(attribute("pcm1A", "status"), "disabled");
    EXPECT_EQ(find_resource(unit, "start_script")->text, "<script>kept</script>");
    EXPECT_EQ(unit.next_job_number, next_job) << "ids of old jobs are not given again";

    ask("<set name='os'><attribute name='boot mode' value='normal'/></set>");
    unit_reboot(unit, 0, ended);
    EXPECT_FALSE(unit.failsafe);
    EXPECT_EQ(attribute("system_image", "busy"), "true");
    EXPECT_EQ(attribute("failsafe_image", "busy"), "false");
}

TEST_F(SimFirmware, AnEmptyImageDoesNotBoot)
{
    // An empty version marks an image with nothing to boot. It is written straight into the state,
    // with no install involved.
    set_attribute(*find_resource(unit, "failsafe_image"), "version", "");
    ask("<set name='os'><attribute name='boot mode' value='failsafe'/></set>");
    std::vector<std::string> ended;
    unit_reboot(unit, 0, ended);
    // The boot mode asks for the failsafe image, but the unit falls back to the system image.
    EXPECT_FALSE(unit.failsafe);
    EXPECT_EQ(attribute("system_image", "busy"), "true");
}

TEST_F(SimFirmware, TheFailsafeImageServesMaintenanceOnly)
{
    open("vexa2.1", true);
    const char *refused[] = {
        "<new><tone_detector><pcm_source span='1A' timeslot='3'/></tone_detector></new>",
        "<enable name='pcm1A'></enable>",
        "<disable name='pcm1A'/>",
        "<delete id='tode3'/>",
        "<unmap name='pcm59'/>",
        "<map target_type='pcm_source'><sdh_source name='sdh1:hop1_1:vc12_9'/></map>",
        "<query><job id='self'/></query>",
    };
    for (const char *command : refused) {
        std::string a = ask(command);
        EXPECT_TRUE(is_error(a)) << command;
        // The reason must be the running image. Being an error is not enough, since a command such
        // as the delete of 'tode3' could also fail for an unknown id.
        EXPECT_NE(a.find("failsafe image runs"), std::string::npos) << command << " -> " << a;
    }
    const char *served[] = {
        "<nop/>",
        "<set name='system_image'><attribute name='locked' value='false'/></set>",
        "<set name='os'><attribute name='boot mode' value='normal'/></set>",
        "<reset><resource name='cpu'/></reset>",
    };
    for (const char *command : served)
        EXPECT_EQ(ask(command), "<ok/>") << command;
    // The reset has been answered, yet system_image is still not busy: the failsafe image goes on
    // running until the restart is carried out.
    EXPECT_NE(ask("<query><resource name='system_image'/></query>").find("'busy' value='false'"),
              std::string::npos);
    EXPECT_TRUE(send("<install name='system_image'/>").messages.empty());
    EXPECT_EQ(send("vexa2_system_37a.vexa\n", "binary/filesystem").effects.size(), 1u);
}

TEST(SimFirmwareOptions, RestartAndInstallTimes)
{
    auto parse = [](std::vector<std::string> args, Sim_options &o, std::string &error) {
        std::vector<char *> argv{const_cast<char *>("vexasim")};
        // The loop must take references. The pointers lead into the strings of args, which live
        // until the parser returns; copies would leave them dangling.
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(const_cast<char *>("127.0.0.3"));
        return parse_sim_options(int(argv.size()), argv.data(), o, error);
    };
    Sim_options o;
    std::string error;
    ASSERT_TRUE(parse({}, o, error)) << error;
    EXPECT_EQ(o.restart_ms, 3000u);
    EXPECT_EQ(o.install_ms, 1500u);
    // A value may follow as its own argument or after an equals sign, and zero is a valid time.
    ASSERT_TRUE(parse({"--restart-time", "12000", "--install-time=0"}, o, error)) << error;
    EXPECT_EQ(o.restart_ms, 12000u);
    EXPECT_EQ(o.install_ms, 0u);
    // Negative numbers, words and times above the upper bound are refused; 3600001 is the too
    // large one.
    for (const char *bad : {"-1", "soon", "3600001"}) {
        EXPECT_FALSE(parse({"--restart-time", bad}, o, error)) << bad;
        EXPECT_FALSE(parse({"--install-time", bad}, o, error)) << bad;
    }
    for (const char *option :
         {"--restart-time MS", "--install-time MS", "install-done-first", "version IMAGE [TEXT]"})
        EXPECT_NE(std::string(sim_usage).find(option), std::string::npos) << option;
}
