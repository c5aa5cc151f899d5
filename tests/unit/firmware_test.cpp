// SPDX-License-Identifier: BSD-2-Clause
// Uploads and the install-complete wait, checked byte for byte over a socket pair;
// the reboot wait and the image switch against scripted units on loopback addresses,
// with the platform's pause replaced so that their long sleeps are only recorded.
#include "child_process.h"
#include "platform.h"
#include "scripted_peer.h"
#include "socket_pair.h"
#include "vexa_internal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

const std::string OK = "<ok/>";
const std::string DONE = "<event><info reason='install_done'/></event>";
const std::string ALARM = "<event><alarm id='a1'/></event>";
const std::string TONE = "<event><tone id='t2'/></event>";
const std::string REFUSED = "<error>image is locked</error>";
const std::string DIE_PAUSE = "Press ^c (or wait 30 seconds)\n";

// The pauses asked for, in milliseconds. die's own 30-second pause is real, so that a
// child stopping in die is seen pausing there.
std::vector<unsigned> &pauses()
{
    // A static inside the function is constructed on first use, so the list exists whenever a
    // pause is recorded.
    static std::vector<unsigned> recorded;
    return recorded;
}

void recording_sleep(unsigned milliseconds)
{
    pauses().push_back(milliseconds);
    // The pauses of 1000 and 10000 ms used by the reboot wait return at once and are only noted
    // down. From 30000 ms on the thread really sleeps.
    if (milliseconds >= 30000)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Starts each test with an empty list and the recording pause in place. The destructor takes the
// replacement out again even if an ASSERT leaves the test early, so that later tests do not
// inherit it.
struct Recorded_pauses {
    Recorded_pauses()
    {
        pauses().clear();
        platform_replace_sleep(recording_sleep);
    }
    ~Recorded_pauses() { platform_replace_sleep(nullptr); }
};

// What the library sends for an install: the command, then the file's own message.
std::string install_bytes(const std::string &name, const std::string &type, const std::string &data)
{
    return framed("<install name='" + name + "'/>") + framed(data, type);
}

// Produces the expected text with the library's own printer. The install test thus checks which
// answer was printed and stays independent of the layout.
std::string printed_tree(const std::string &body)
{
    VEXA_resp *tree = vexa_parse(body.c_str());
    std::string text = capture_stderr([&] { vexa_print_tree(tree); });
    vexa_free_resp(tree);
    return text;
}

std::vector<std::string> bodies(const std::vector<Received_command> &commands)
{
    std::vector<std::string> texts;
    for (const Received_command &c : commands)
        texts.push_back(c.body);
    return texts;
}

// What a unit receives during any normal connect, in this order. The id in the last query is the
// one that connect_steps() hands out when called without arguments, so the two must agree.
const std::vector<std::string> CONNECT = {"<nop/>", "<query><job id='self'/></query>",
                                          "<query><job id='ctl17'/></query>"};

// The left list is taken by value and extended, so the operands stay unchanged and sums can be
// chained. A bare braced list cannot stand beside the plus sign, which is why the tests spell out
// the vector type.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<Unit_step> operator+(std::vector<Unit_step> a, const std::vector<Unit_step> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The two flags come in the opposite order from the fields of Unit_step: last_of_connection first
// here, but close first there. Set last_of_connection where the next step belongs to a new
// connection, and close as well where the unit itself hangs up.
Unit_step answer(const std::string &body, bool last_of_connection = false, bool close = false)
{
    return {true, framed(body), close, last_of_connection};
}

// The value is passed as text and not as a bool, since the library compares the attribute as a
// string.
std::string busy(const std::string &image, const std::string &value)
{
    return "<state><resource name='" + image + "'><attribute name='busy' value='" + value +
           "'/></resource></state>";
}

std::string busy_query(const std::string &image)
{
    return "<query><resource name='" + image + "'/></query>";
}

}  // namespace

TEST(Install, WaitsForWhatItsContentTypeNeeds)
{
    struct Case {
        const char *what;
        const char *type;
        // A plain file is finished with the ok, while a filesystem image needs both the ok and the
        // install_done report, in either order. An error answer ends the install even if the
        // report came before it.
        std::vector<std::string> answers;  // then the unit stops sending
        int result;
        // Lists the events expected to reach the handler. The install_done report is missing from
        // it in each case because the install consumes that one itself.
        std::vector<std::string> handled;
        bool printed;  // the last answer's tree on the error stream
        // clang-format off
    } cases[] = {
        {"a file returns on the ok alone", "binary/file", {OK}, 0, {}, false},
        {"an image needs the report too", "binary/filesystem", {OK}, -1, {}, false},
        {"an image: ok then report", "binary/filesystem", {OK, DONE}, 0, {}, false},
        {"an image: report then ok", "binary/filesystem", {DONE, OK}, 0, {}, false},
        {"events before, between and around", "binary/filesystem",
         {ALARM, DONE, TONE, ALARM, OK}, 0, {"0:a1", "31:t2", "0:a1"}, false},
        {"a file takes a report without handing it on", "binary/file", {DONE, OK}, 0, {}, false},
        {"an error answer after an event", "binary/filesystem", {ALARM, REFUSED}, -1,
         {"0:a1"}, true},
        {"an error answer after the report", "binary/filesystem", {DONE, REFUSED}, -1, {}, true},
        {"no answer at all", "binary/file", {}, -1, {}, false},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Socket_pair pair;
        for (const std::string &a : c.answers)
            pair.send(framed(a));
        // All answers are queued before the install starts, and then the sending side is closed.
        // An install that still needs something meets the end of the stream and returns -1 instead
        // of waiting, as with an image that gets only the ok.
        pair.stop_sending();
        VEXA_api &api = pair.api;
        // The length is given explicitly because the data holds a zero byte, at which a plain
        // string constructor would stop after "img". The six bytes check that the upload is not
        // treated as text.
        const std::string data("img\0\x01\xff", 6);
        int result = 0;
        std::string err = capture_stderr([&] {
            result = vexa_install(&api, "system_image", c.type, data.data(),
                                  static_cast<int>(data.size()));
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(pair.received(), install_bytes("system_image", c.type, data));
        EXPECT_EQ(handled_events(), c.handled);
        // Only an error answer is printed, and only that tree, even when events came before it. A
        // connection that just ends gives -1 without any output.
        EXPECT_EQ(err, c.printed ? printed_tree(c.answers.back()) : "");
    }
}

TEST(Install, AnEmptyFileIsAnUploadOfLengthZero)
{
    Socket_pair pair;
    pair.send(framed(OK));
    VEXA_api &api = pair.api;
    EXPECT_EQ(vexa_install(&api, "start_script", "binary/file", "", 0), 0);
    // The header is written out by hand so that the length line and the blank line after it are
    // checked literally. The file's message must be sent even though no data follows.
    EXPECT_EQ(pair.received(), framed("<install name='start_script'/>") +
                                   "Content-type: binary/file\r\nContent-length: 0\r\n\r\n");
}

TEST(InstallDoneEvent, IsAnInfoEventWithThatReason)
{
    // All three conditions must hold: an event element outside, an info element within it and the
    // reason install_done. An alarm with that reason gives 0, and so does an info element without
    // the event around it.
    struct Case {
        const char *message;
        int result;
    } cases[] = {
        {"<event><info reason='install_done' name='system_image'/></event>", 1},
        {"<event><info reason='failsafe_mode'/></event>", 0},
        {"<event><info/></event>", 0},
        {"<event><alarm reason='install_done'/></event>", 0},
        {"<ok/>", 0},
        {"<info reason='install_done'/>", 0},
    };
    for (const Case &c : cases) {
        VEXA_resp *tree = vexa_parse(c.message);
        ASSERT_NE(tree, nullptr) << c.message;
        EXPECT_EQ(is_install_done_event(tree), c.result) << c.message;
        vexa_free_resp(tree);
    }
    // An event with two children is a broken invariant and not merely a "no", so it aborts and
    // needs a child process.
    Child_outcome child =
        run_in_child([] { is_install_done_event(vexa_parse("<event><info/><info/></event>")); });
    expect_assertion_stop(child, "", "resp->n_children == 1", "vexa_apilib");
}

TEST(RebootWait, GivesUpAfterSixtyAttemptsASecondApart)
{
    Recorded_pauses recorded;
    EXPECT_EQ(vexa_wait_for_reboot(unused_loopback_address().c_str()), -1);
    // One pause of 10 seconds before the first attempt, then sixty of one second, which makes 61
    // entries. Unrecorded, this would take at least 70 seconds.
    std::vector<unsigned> expected(61, 1000);
    expected[0] = 10000;
    EXPECT_EQ(pauses(), expected);
}

TEST(RebootWait, ReturnsOnceTheUnitAcceptsAndSaysGoodbye)
{
    Recorded_pauses recorded;
    Loopback_unit unit(connect_steps() + std::vector<Unit_step>{answer(OK)});
    EXPECT_EQ(vexa_wait_for_reboot(unit.address().c_str()), 0);
    // The first attempt succeeds, so only the initial pause is recorded. A full connect is made
    // and then ended with a goodbye, so the caller has to open a connection of its own afterwards.
    EXPECT_EQ(pauses(), std::vector<unsigned>{10000});
    EXPECT_EQ(bodies(unit.finish()), CONNECT + std::vector<std::string>{"<bye/>"});
}

TEST(SwitchTo, ARunningImageNeedsNoRestart)
{
    Recorded_pauses recorded;
    // Two connections are scripted even though the image already runs: the first finds it busy and
    // says goodbye, and the second repeats the query as the final confirmation. The flag on the
    // first goodbye's answer separates them.
    Loopback_unit unit(
        connect_steps() +
        std::vector<Unit_step>{answer(busy("system_image", "true")), answer(OK, true)} +
        connect_steps() + std::vector<Unit_step>{answer(busy("system_image", "true")), answer(OK)});
    std::string err = capture_stderr([&] { vexa_switch_to(unit.address().c_str(), "system", 1); });
    EXPECT_EQ(err, "switching to system\n");
    EXPECT_TRUE(pauses().empty());
    std::vector<std::string> one =
        CONNECT + std::vector<std::string>{busy_query("system_image"), "<bye/>"};
    EXPECT_EQ(bodies(unit.finish()), one + one);
}

TEST(SwitchTo, SetsTheBootModeRestartsAndWaits)
{
    // Only the system image is started in normal boot mode. Both other images here use failsafe,
    // so the mode is not simply the image's name.
    struct Case {
        const char *image;
        const char *mode;
    } cases[] = {{"failsafe", "failsafe"}, {"system", "normal"}, {"backup", "failsafe"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.image);
        Recorded_pauses recorded;
        std::string image = std::string(c.image) + "_image";
        // Three connections. The first finds the image idle, sets the mode and resets, after which
        // the unit hangs up. The second is the probe of the reboot wait, ended by a goodbye. The
        // third confirms that the image is now running.
        std::vector<Unit_step> script =
            connect_steps() +
            std::vector<Unit_step>{answer(busy(image, "false")), answer(OK),
                                   answer(OK, true, true)} +
            connect_steps() + std::vector<Unit_step>{answer(OK, true)} + connect_steps() +
            std::vector<Unit_step>{answer(busy(image, "true")), answer(OK)};
        Loopback_unit unit(script);
        std::string err =
            capture_stderr([&] { vexa_switch_to(unit.address().c_str(), c.image, 1); });
        EXPECT_EQ(err, "switching to " + std::string(c.image) +
                           "\nwaiting for the VEXA to reboot\nVEXA back up\n");
        EXPECT_EQ(pauses(), std::vector<unsigned>{10000});
        std::string set = std::string("<set name='os'><attribute name='boot mode' value='") +
                          c.mode + "'/></set>";
        std::vector<std::string> first = {busy_query(image), set,
                                          "<reset><resource name='cpu'/></reset>"};
        std::vector<std::string> probe = {"<bye/>"};
        std::vector<std::string> last = {busy_query(image), "<bye/>"};
        // The reset is the last command of the first connection, with no goodbye after it, as the
        // unit drops the connection when it restarts.
        EXPECT_EQ(bodies(unit.finish()), CONNECT + first + CONNECT + probe + CONNECT + last);
    }
}

TEST(SwitchTo, QuietWithoutVerbose)
{
    // The image is already running, so no restart and no pause occur, and the test can do without
    // Recorded_pauses.
    Loopback_unit unit(
        connect_steps() +
        std::vector<Unit_step>{answer(busy("failsafe_image", "true")), answer(OK, true)} +
        connect_steps() +
        std::vector<Unit_step>{answer(busy("failsafe_image", "true")), answer(OK)});
    EXPECT_EQ(capture_stderr([&] { vexa_switch_to(unit.address().c_str(), "failsafe", 0); }), "");
}

TEST(SwitchTo, FailuresEndTheProgram)
{
    // The children inherit the replaced pause, so the sixty attempts of the last case pass
    // quickly. The pause in die stays real, which lets the parent detect it.
    Recorded_pauses recorded;
    struct Case {
        const char *what;
        // In the last case the script ends with the reset. Nobody listens at the address from then
        // on, so the reboot wait uses up its attempts.
        std::vector<Unit_step> script;  // empty: no unit at all
        std::string err;
    } cases[] = {
        {"no unit", {}, "unable to connect to the specified VEXA\n" + DIE_PAUSE},
        {"still not running after the restart",
         connect_steps() +
             std::vector<Unit_step>{answer(busy("system_image", "false")), answer(OK),
                                    answer(OK, true, true)} +
             connect_steps() + std::vector<Unit_step>{answer(OK, true)} + connect_steps() +
             std::vector<Unit_step>{answer(busy("system_image", "false"))},
         "failed to switch images\n\n" + DIE_PAUSE},
        {"the unit never comes back",
         connect_steps() + std::vector<Unit_step>{answer(busy("system_image", "false")), answer(OK),
                                                  answer(OK, true, true)},
         "Unable to (re)connect to the VEXA\n" + DIE_PAUSE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Loopback_unit> unit;
        // Stays in use when there is no script, so the connect fails. Otherwise the unit's own
        // address replaces it.
        std::string address = unused_loopback_address();
        if (!c.script.empty()) {
            unit = std::make_unique<Loopback_unit>(c.script);
            address = unit->address();
        }
        Child_outcome child = run_in_child([&] {
            // The child's copy of the unit's listening socket would keep accepting
            // after the unit itself has stopped listening.
            for (int fd = STDERR_FILENO + 1; fd < 1024; fd++)
                close(fd);
            vexa_switch_to(address.c_str(), "system", 0);
        });
        EXPECT_TRUE(child.paused_in_die);
        EXPECT_EQ(child.err, c.err);
    }
}

TEST(SwitchTo, ABusyValueOtherThanTrueOrFalseStopsOnTheCheck)
{
    Loopback_unit unit(connect_steps() +
                       std::vector<Unit_step>{answer("<error>unknown resource</error>")});
    // An error answer holds no busy attribute. The switch then ends in the assertion that the
    // value is "true", not in die with a message, so the child must show an abort.
    Child_outcome child = run_in_child([&] { vexa_switch_to(unit.address().c_str(), "spare", 0); });
    expect_assertion_stop(child, "", "strcmp(response, \"true\") == 0", "vexa_apilib");
}
