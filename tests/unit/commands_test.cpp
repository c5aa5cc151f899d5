// SPDX-License-Identifier: BSD-2-Clause
// Simple resource commands and attribute-list formatting, checked byte for byte
// against what a hand-driven unit receives.
#include "child_process.h"
#include "socket_pair.h"
#include "vexa_internal.h"

#include <gtest/gtest.h>
#include <csignal>

namespace {

const std::string OK = "<ok/>";
const std::string REFUSED = "<error>no such resource</error>";
const std::string ALARM = "<event><alarm id='a1'/></event>";
const std::string INFO = "<event><info id='i2'/></event>";

// The fields are plain char pointers, hence the casts; the texts are literals, so nothing may
// write through them. The order here is the order of the tags sent.
VEXA_attribute status_framing[] = {
    {const_cast<char *>("status"), const_cast<char *>("enabled")},
    {const_cast<char *>("framing"), const_cast<char *>("multiframe")},
};

const char TWO_TAGS[] = "<attribute name='status' value='enabled'/>"
                        "<attribute name='framing' value='multiframe'/>";

}  // namespace

// Only <ok/> gives 0: a refusal, a <job> answer and a hang-up all give -1. The command's text is
// checked in the failing cases too.
TEST(SimpleCommands, SendTheirTextAndReadTheAnswer)
{
    // clang-format off
    run_command_cases({
        {"delete ok", [](VEXA_api *a) { return vexa_delete(a, "m2mo3"); }, {OK},
         "<delete id='m2mo3'/>", 0},
        {"delete refused", [](VEXA_api *a) { return vexa_delete(a, "m2mo3"); }, {REFUSED},
         "<delete id='m2mo3'/>", -1},
        {"disable ok", [](VEXA_api *a) { return vexa_disable(a, "pcm1A"); }, {OK},
         "<disable name='pcm1A'/>", 0},
        {"disable with a job answer", [](VEXA_api *a) { return vexa_disable(a, "pcm1A"); },
         {"<job id='x'/>"}, "<disable name='pcm1A'/>", -1},
        {"reset ok", [](VEXA_api *a) { return vexa_reset(a, "cpu"); }, {OK},
         "<reset><resource name='cpu'/></reset>", 0},
        {"reset without answer", [](VEXA_api *a) { return vexa_reset(a, "cpu"); }, {HANG_UP},
         "<reset><resource name='cpu'/></reset>", -1},
        {"unmap ok", [](VEXA_api *a) { return vexa_unmap(a, "pcm_sdh_1"); }, {OK},
         "<unmap name='pcm_sdh_1'/>", 0},
        {"unmap refused", [](VEXA_api *a) { return vexa_unmap(a, "pcm_sdh_1"); }, {REFUSED},
         "<unmap name='pcm_sdh_1'/>", -1},
    });
    // clang-format on
}

// An empty list still gives an opening and a closing tag, not the short form, and a null list
// counts as empty whatever the count says.
TEST(EnableAndSet, CarryTheAttributeListAsTags)
{
    // clang-format off
    run_command_cases({
        {"enable two", [](VEXA_api *a) { return vexa_enable(a, "pcm1A", status_framing, 2); },
         {OK}, std::string("<enable name='pcm1A'>") + TWO_TAGS + "</enable>", 0},
        {"set two", [](VEXA_api *a) { return vexa_set(a, "sdh1", status_framing, 2); }, {OK},
         std::string("<set name='sdh1'>") + TWO_TAGS + "</set>", 0},
        {"set none", [](VEXA_api *a) { return vexa_set(a, "pcm1A", status_framing, 0); }, {OK},
         "<set name='pcm1A'></set>", 0},
        {"enable none", [](VEXA_api *a) { return vexa_enable(a, "pcm1A", nullptr, 0); }, {OK},
         "<enable name='pcm1A'></enable>", 0},
        {"null list, positive count",
         [](VEXA_api *a) { return vexa_set(a, "pcm1A", nullptr, 3); }, {OK},
         "<set name='pcm1A'></set>", 0},
        {"set single",
         [](VEXA_api *a) { return vexa_set_single(a, "pcm1A", "status", "enabled"); }, {OK},
         "<set name='pcm1A'><attribute name='status' value='enabled'/></set>", 0},
        {"set refused", [](VEXA_api *a) { return vexa_set(a, "pcm9Z", status_framing, 1); },
         {REFUSED}, "<set name='pcm9Z'><attribute name='status' value='enabled'/></set>", -1},
        {"enable without answer",
         [](VEXA_api *a) { return vexa_enable(a, "pcm1A", status_framing, 1); }, {HANG_UP},
         "<enable name='pcm1A'><attribute name='status' value='enabled'/></enable>", -1},
        {"enable_or_set with another word",
         [](VEXA_api *a) { return vexa_enable_or_set("set", a, "os", status_framing, 1); },
         {OK}, "<set name='os'><attribute name='status' value='enabled'/></set>", 0},
    });
    // clang-format on
}

TEST(EnableAndSet, EventsBeforeTheAnswerGoToTheHandlerInOrder)
{
    // Everything the unit says is queued before the command goes out; the call must read past both
    // events, hand each to the handler and return on the <ok/>.
    Socket_pair peer;
    for (const std::string &message : {ALARM, INFO, OK})
        peer.answer(message);
    EXPECT_EQ(vexa_set_single(&peer.api, "pcm1A", "status", "enabled"), 0);
    EXPECT_EQ(handled_events(), (std::vector<std::string>{std::to_string(VEXA_RESP_ALARM) + ":a1",
                                                          std::to_string(VEXA_RESP_INFO) + ":i2"}));
}

TEST(EnableAndSet, ListThatDoesNotFitIsRefusedUnsent)
{
    // Each tag is 30 + 4000 characters and the outer tags add 24, so two make 8084, below
    // MAX_COMMAND, and three make 12114, above it.
    std::string long_value(4000, 'v');
    VEXA_attribute three[3];
    for (VEXA_attribute &attribute : three)
        attribute = {const_cast<char *>("k"), long_value.data()};
    {
        // Two fit in one command, three do not.
        Socket_pair peer;
        peer.answer(OK);
        EXPECT_EQ(vexa_set(&peer.api, "pcm1A", three, 2), 0);
        EXPECT_EQ(peer.command().size(), strlen("<set name='pcm1A'></set>") +
                                             2 * (strlen("<attribute name='k' value=''/>") + 4000));
    }
    Socket_pair peer;
    // An answer is waiting although none should be read, so that a command wrongly sent would
    // return 0 and fail the test instead of waiting.
    peer.answer(OK);
    EXPECT_EQ(vexa_set(&peer.api, "pcm1A", three, 3), -1);
    EXPECT_EQ(peer.received(), "");
    // The closing tag alone overflowing is refused as well.
    std::string name(MAX_COMMAND - 20, 'n');
    // The opening tag takes 16 characters besides the name, which leaves 4 of MAX_COMMAND, while
    // </enable> needs 9.
    EXPECT_EQ(vexa_enable(&peer.api, name.c_str(), nullptr, 0), -1);
    EXPECT_EQ(peer.received(), "");
}

TEST(EnableAndSet, ACommandOfExactly9999CharactersIsTheLongestSent)
{
    // "<set name='pcm1A'>" + "<attribute name='k' value='" V "'/>" + "</set>" is 54 + |V|.
    for (size_t length : {9998u, 9999u, 10000u}) {
        SCOPED_TRACE(length);
        std::string value(length - 54, 'v');
        Socket_pair peer;
        peer.answer(OK);
        int result = vexa_set_single(&peer.api, "pcm1A", "k", value.c_str());
        // The limit is strict: 9999 characters, with a value of 9945, still go out, and 10000,
        // with a value of 9946, are refused unsent.
        if (length < MAX_COMMAND) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(peer.command(),
                      "<set name='pcm1A'><attribute name='k' value='" + value + "'/></set>");
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(peer.received(), "");
        }
    }
}

TEST(Map, CopiesTheNewPcmSourceName)
{
    // A missing answer gives -9, so a caller can tell it from a refusal or a resource without
    // attributes, which give -1; the name is left empty in all three. max_name counts the
    // terminating null: 5 leaves room for "pcm_".
    struct Case {
        const char *what;
        std::string answer;
        int max_name;
        int result;
        const char *name;
    } cases[] = {
        {"mapped", "<resource name='pcm_sdh1_3'/>", 20, 0, "pcm_sdh1_3"},
        {"first attribute whatever its key", "<resource value='p7' name='x'/>", 20, 0, "p7"},
        {"cut to the buffer", "<resource name='pcm_sdh1_3'/>", 5, 0, "pcm_"},
        {"refused", REFUSED, 20, -1, ""},
        {"resource without attributes", "<resource/>", 20, -1, ""},
        {"no answer", HANG_UP, 20, -9, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Socket_pair peer;
        // An event comes first in each case, so the handler must have run once even when the unit
        // then hangs up.
        peer.answer(ALARM);
        peer.answer(c.answer);
        char name[20];
        // The array starts without a null, so an empty name after a failure shows that vexa_map
        // wrote the terminator.
        memset(name, 'X', sizeof name);
        EXPECT_EQ(vexa_map(&peer.api, "sdh1_vc12_3", name, c.max_name), c.result);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(peer.command(),
                  "<map target_type='pcm_source'><sdh_source name='sdh1_vc12_3'/></map>");
        EXPECT_EQ(handled_events().size(), 1u);
    }
}

TEST(AttributeFormatters, FormatCutAndCount)
{
    // The length returned is that of the whole text, as with snprintf, even when the buffer cuts
    // it: 17 + 21 = 38 for the attributes. Size 25 keeps 24 characters, the first 17 and 7 of the
    // second, plus the null.
    struct Case {
        const char *what;
        int (*format)(char *, int, const VEXA_attribute *, int);
        int count;
        int size;
        const char *text;
        int length;
    } cases[] = {
        {"tags, two", kv_to_tags, 2, 200, TWO_TAGS, 88},
        {"tags, none", kv_to_tags, 0, 200, "", 0},
        {"tags, cut", kv_to_tags, 2, 10, "<attribut", 88},
        {"attributes, two", kv_to_attributes, 2, 200, " status='enabled' framing='multiframe'", 38},
        {"attributes, none", kv_to_attributes, 0, 200, "", 0},
        {"attributes, second one cut", kv_to_attributes, 2, 25, " status='enabled' framin", 38},
        {"attributes, cut at the first", kv_to_attributes, 2, 4, " st", 38},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char buffer[256];
        memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(c.format(buffer, c.size, status_framing, c.count), c.length);
        EXPECT_STREQ(buffer, c.text);
        // Bytes from c.size on must still hold the filling, so a write past the stated size is
        // seen although it stays within the real array.
        for (int i = c.size; i < static_cast<int>(sizeof buffer); i++)
            ASSERT_EQ(buffer[i], '#') << "written past the buffer at " << i;
    }
    // A null list counts as empty even with a count of 2, and the old text must still be cleared.
    char buffer[8] = "garbage";
    EXPECT_EQ(kv_to_attributes(buffer, sizeof buffer, nullptr, 2), 0);
    EXPECT_STREQ(buffer, "");
}

TEST(SimpleCommands, MissingArgumentsStopTheProgram)
{
    // The report quotes the failed condition as the library's source has it, so renaming a
    // parameter or rewording a check there changes these texts.
    struct Case {
        const char *check;
        std::function<void(VEXA_api *)> call;
    } cases[] = {
        {"api", [](VEXA_api *) { vexa_set(nullptr, "pcm1A", nullptr, 0); }},
        {"resource", [](VEXA_api *a) { vexa_enable(a, nullptr, nullptr, 0); }},
        {"api", [](VEXA_api *) { vexa_map(nullptr, "sdh1", nullptr, 10); }},
        {"name", [](VEXA_api *a) { vexa_map(a, "sdh1", nullptr, 10); }},
        {"max_name > 1",
         [](VEXA_api *a) {
             // One byte would hold the terminating null alone, so max_name must be at least 2.
             char name[1];
             vexa_map(a, "sdh1", name, 1);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.check);
        Socket_pair peer;
        Child_outcome child = run_in_child([&] { c.call(&peer.api); });
        EXPECT_TRUE(child.signalled);
        EXPECT_EQ(child.signal, SIGABRT);
        // rfind with position 0 can only match at the start, which makes this a prefix test:
        // whatever the report has after this text is left open.
        EXPECT_EQ(child.err.rfind(assertion_report(c.check, "vexa_apilib"), 0), 0u) << child.err;
        // The arguments are checked before anything is sent, so the peer has received nothing by
        // the time the child aborts.
        EXPECT_EQ(peer.received(), "");
    }
}
