// SPDX-License-Identifier: BSD-2-Clause
// Queries: the command texts and every answer shape turned into attribute lists,
// the text resources read whole, and the answers no caller can read.
#include "child_process.h"
#include "socket_pair.h"
#include "vexa_internal.h"

#include <gtest/gtest.h>
#include <csignal>
#include <thread>

namespace {

// Answers the cases as a refusal: its root is not <state>, and the queries below expect -1 from it
// whatever was asked.
const std::string REFUSED = "<error>no such thing</error>";
// Shared by the resource and attribute tests. Its two attributes are in a fixed order because the
// lists are compared in order.
const std::string PCM1A = "<state><resource name='pcm1A'><attribute name='status' value='enabled'/>"
                          "<attribute name='framing' value='multiframe'/></resource></state>";

// A list as "key=value" texts ("key" alone for a null value).
std::vector<std::string> texts(const VEXA_attribute *list, int count)
{
    std::vector<std::string> result;
    for (int i = 0; i < count; i++)
        result.push_back(std::string(list[i].key ? list[i].key : "<null>") +
                         (list[i].value ? std::string("=") + list[i].value : ""));
    return result;
}

using Texts = std::vector<std::string>;

}  // namespace

// Each case queues an event and then its answers, runs one query, and checks the code, the list,
// the command sent and the event count. What decides the list is the answer's shape as well as the
// name: "schedule" answered with a single resource gives that resource's attributes, but "pcm1B"
// answered with a job gives -1.
TEST(ResourceQuery, TurnsEveryAnswerShapeIntoAList)
{
    struct Case {
        const char *name;
        std::vector<std::string> answers;
        int result;
        // Expected entries in answer order. {"untouched"} stands for a failed query, which must
        // leave the caller's pointer and count as they were.
        Texts list;
        std::string command;
        // clang-format off
    } cases[] = {
        {"pcm1A", {PCM1A}, 0, {"status=enabled", "framing=multiframe"},
         "<query><resource name='pcm1A'/></query>"},
        {"cpu", {"<state><resource name='cpu'/></state>"}, 0, {},
         "<query><resource name='cpu'/></query>"},
        {"inventory",
         {"<state><resource name='board'/><resource name='pcm1A'/><resource name='os'/></state>"},
         0, {"board", "pcm1A", "os"}, "<query><resource name='inventory'/></query>"},
        {"inventory", {"<state/>"}, 0, {}, "<query><resource name='inventory'/></query>"},
        {"schedule",
         {"<state><job id='m2mo1' owner='cc12'/><job id='ldmo3' owner='cc13'/></state>"}, 0,
         {"m2mo1=cc12", "ldmo3=cc13"}, "<query><resource name='schedule'/></query>"},
        {"schedule", {"<state></state>"}, 0, {}, "<query><resource name='schedule'/></query>"},
        {"schedule", {PCM1A}, 0, {"status=enabled", "framing=multiframe"},
         "<query><resource name='schedule'/></query>"},
        {"pcm1B", {"<state><job id='m2mo1' owner='cc12'/></state>"}, -1, {"untouched"},
         "<query><resource name='pcm1B'/></query>"},
        {"pcm1B", {"<state><resource/><resource/></state>"}, -1, {"untouched"},
         "<query><resource name='pcm1B'/></query>"},
        {"pcm9Z", {REFUSED}, -1, {"untouched"}, "<query><resource name='pcm9Z'/></query>"},
        {"inventory", {REFUSED}, -1, {"untouched"}, "<query><resource name='inventory'/></query>"},
        {"pcm1A", {HANG_UP}, -9, {"untouched"}, "<query><resource name='pcm1A'/></query>"},
        {"inventory", {HANG_UP}, -9, {"untouched"}, "<query><resource name='inventory'/></query>"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " answered " + c.answers[0]);
        Socket_pair peer;
        // The event arrives ahead of the answer, so the query has to pass it to the handler and
        // keep reading instead of taking it for the reply.
        peer.answer("<event><alarm id='first'/></event>");
        for (const std::string &answer : c.answers)
            peer.answer(answer);
        // A sentinel on the stack. If a failing query changed either the pointer or the count of
        // 1, the comparison with {"untouched"} would show it.
        VEXA_attribute untouched = {const_cast<char *>("untouched"), nullptr};
        VEXA_attribute *list = &untouched;
        int count = 1;
        EXPECT_EQ(vexa_query_resource(&peer.api, c.name, &list, &count), c.result);
        EXPECT_EQ(texts(list, count), c.list);
        EXPECT_EQ(peer.command(), c.command);
        EXPECT_EQ(handled_events().size(), 1u);
        // The sentinel was not allocated by the library and must not be freed. Since
        // vexa_free_attributes stops the program on a null list, a query that succeeds with no
        // entries must not set the pointer to null.
        if (list != &untouched)
            vexa_free_attributes(list, count);
    }
}

TEST(ResourceQuery, TextResourcesAreExactlyTheSeven)
{
    for (const char *name :
         {"system_log", "system_log_recent", "start_script", "application_log",
          "application_log_recent", "standby_application_log", "standby_system_log"})
        EXPECT_EQ(is_text_following_resource_query(name), 1) << name;
    // Near misses: one letter too many, a bare prefix, the empty name, a different case, and
    // "log_body", which is an entry's key and not a resource. The match is therefore on the whole
    // name and case sensitive.
    for (const char *name :
         {"system_logs", "system", "", "inventory", "schedule", "log_body", "Start_script"})
        EXPECT_EQ(is_text_following_resource_query(name), 0) << name;
}

// A text resource is answered by two messages, the usual <state> and then the text, which becomes
// one more entry after the attributes.
TEST(ResourceQuery, TextResourceEndsWithTheWholeText)
{
    const char *const SIZE_BIG = "<attribute name='size' value='big'/>";
    struct Case {
        const char *name;
        // The last two cases mark the limit: 19999999 bytes are still delivered, 20000000 give
        // -10. A size of 0 still yields a "log_body" entry, with an empty value.
        size_t text_size;
        int result;
        const char *attributes;
        Texts head;  // the entries before "log_body"
    } cases[] = {
        {"start_script", 0, 0, SIZE_BIG, {"size=big"}},
        {"system_log", 12, 0, SIZE_BIG, {"size=big"}},
        {"system_log_recent", 5, 0, "", {}},
        {"application_log", 19999999, 0, SIZE_BIG, {"size=big"}},
        {"standby_system_log", 20000000, -10, SIZE_BIG, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name + std::string(" of ") + std::to_string(c.text_size));
        Socket_pair peer;
        std::string text(c.text_size, 'L');
        // Puts a line break inside the text to show that reading goes on past it; for 12 bytes it
        // is at index 10. The guard keeps the unsigned subtraction from wrapping when the size is
        // 0.
        if (c.text_size > 2)
            text[c.text_size - 2] = '\n';
        std::string answer = std::string("<state><resource name='") + c.name + "'>" + c.attributes +
                             "</resource></state>";
        // The unit answers from its own thread because a text of nearly 20 MB can exceed what the
        // socket buffers; sending it before the query starts reading could block forever.
        std::thread unit([&] {
            peer.answer(answer);
            peer.answer(text, "text/plain");
        });
        VEXA_attribute *list = nullptr;
        int count = -1;
        int result = vexa_query_resource(&peer.api, c.name, &list, &count);
        // Joined before any check, since the thread uses peer, answer and text by reference and a
        // `continue` would otherwise destroy them under it.
        unit.join();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(peer.command(), std::string("<query><resource name='") + c.name + "'/></query>");
        if (c.result != 0) {
            EXPECT_EQ(list, nullptr);
            continue;
        }
        int head = static_cast<int>(c.head.size());
        // ASSERT ends the test here on a wrong count, so list[head] below is never read out of
        // bounds. With one attribute, head is 1, count must be 2 and the text is list[1].
        ASSERT_EQ(count, head + 1);
        EXPECT_EQ(texts(list, head), c.head);
        EXPECT_STREQ(list[head].key, "log_body");
        EXPECT_EQ(strlen(list[head].value), c.text_size);
        // Compared as a plain truth value, so a mismatch does not print megabytes of text.
        EXPECT_TRUE(text == list[head].value);
        vexa_free_attributes(list, count);
    }
}

// Losing the connection after the <state> answer gives -1, not the -9 of a query that gets no
// answer at all. The control socket is also marked closed with -1, and the attributes already read
// are not handed out.
TEST(ResourceQuery, TextResourceWithoutTextMessageGivesTheReadersCode)
{
    Socket_pair peer;
    peer.answer("<state><resource name='system_log'/></state>");
    peer.answer(HANG_UP);
    VEXA_attribute *list = nullptr;
    int count = -1;
    EXPECT_EQ(vexa_query_resource(&peer.api, "system_log", &list, &count), -1);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(peer.api.control_socket, -1);
}

// The query does not return an error here but ends the process, so it runs in a child whose
// outcome the parent inspects.
TEST(ResourceQuery, ElementsOfTheWrongKindInAListStopTheProgram)
{
    struct Case {
        const char *name;
        const char *answer;
        const char *text;  // the text message that follows, if any
    } cases[] = {
        {"pcm1A",
         "<state><resource name='pcm1A'><attribute name='a' value='1'/><ok/>"
         "</resource></state>",
         nullptr},
        {"inventory", "<state><resource name='a'/><job id='x'/></state>", nullptr},
        {"schedule", "<state><job id='x' owner='y'/><resource name='a'/></state>", nullptr},
        {"start_script", "<state><resource name='start_script'><job/></resource></state>",
         "#!/bin/sh\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        Socket_pair peer;
        peer.answer(c.answer);
        // The text is sent for start_script so that its stop comes from the <job/> child and not
        // from a missing second message.
        if (c.text)
            peer.answer(c.text, "text/plain");
        Child_outcome child = run_in_child([&] {
            VEXA_attribute *list;
            int count;
            vexa_query_resource(&peer.api, c.name, &list, &count);
        });
        EXPECT_TRUE(child.paused_in_die);
        EXPECT_EQ(child.err, "invalid response from VEXA\nPress ^c (or wait 30 seconds)\n");
    }
}

TEST(AttributeQuery, FindsOneAttribute)
{
    struct Case {
        const char *what;
        std::string answer;
        const char *key;
        // Counts the terminating null: with 6, "multiframe" is cut to "multi", five characters and
        // the null, and the result is still 0.
        int max_result;
        int result;
        const char *value;
    } cases[] = {
        {"found", PCM1A, "framing", 40, 0, "multiframe"},
        {"last of the same name wins",
         "<state><resource name='r'><attribute name='t' value='1'/><attribute name='t' "
         "value='2'/><attribute name='u' value='3'/></resource></state>",
         "t", 40, 0, "2"},
        {"cut to the buffer", PCM1A, "framing", 6, 0, "multi"},
        {"missing", PCM1A, "temperature", 40, -6, ""},
        {"no attributes at all", "<state><resource name='r'/></state>", "t", 40, -6, ""},
        {"refused", REFUSED, "status", 40, -1, ""},
        {"two resources", "<state><resource/><resource/></state>", "status", 40, -1, ""},
        {"no answer", HANG_UP, "status", 40, -9, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Socket_pair peer;
        peer.answer(c.answer);
        // Starts with other content to prove that every failure, whether -1, -6 or -9, leaves an
        // empty string.
        char result[40] = "garbage";
        // Always asks for "pcm1A", though some answers name the resource 'r': the name in the
        // answer is not compared.
        EXPECT_EQ(vexa_query_resource_attribute(&peer.api, "pcm1A", c.key, result, c.max_result),
                  c.result);
        EXPECT_STREQ(result, c.value);
        EXPECT_EQ(peer.command(), "<query><resource name='pcm1A'/></query>");
    }
}

// The key "zzz" matches nothing, so the checks are shown to apply to attributes that were not
// asked for. In the first case a valid attribute comes first, so later children are checked too.
TEST(AttributeQuery, MalformedAttributesStopTheProgram)
{
    struct Case {
        const char *check;
        const char *answer;
    } cases[] = {
        {"attribute->type == VEXA_RESP_ATTRIBUTE",
         "<state><resource><attribute name='a' value='1'/><job/></resource></state>"},
        {"attribute_name", "<state><resource><attribute value='1'/></resource></state>"},
        {"attribute_value", "<state><resource><attribute name='a'/></resource></state>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.check);
        Socket_pair peer;
        peer.answer(c.answer);
        Child_outcome child = run_in_child([&] {
            char result[10];
            vexa_query_resource_attribute(&peer.api, "pcm1A", "zzz", result, sizeof result);
        });
        EXPECT_TRUE(child.signalled);
        // rfind with position 0 returns 0 only if the output begins with the report; whatever
        // follows it is ignored.
        EXPECT_EQ(child.err.rfind(assertion_report(c.check, "vexa_apilib"), 0), 0u) << child.err;
    }
}

// On success the owner is always written, as "" when the answer has none. On failure the owner,
// the list and the count all stay as they were, unlike the attribute query, which empties its
// buffer.
TEST(JobQuery, GivesOwnerAndAttributes)
{
    struct Case {
        const char *what;
        std::string answer;
        int result;
        const char *owner;
        Texts list;
        // clang-format off
    } cases[] = {
        {"job", "<state><mtp2_monitor owner='cc7'><attribute name='tag' value='3'/><attribute "
                "name='status' value='running'/></mtp2_monitor></state>",
         0, "cc7", {"tag=3", "status=running"}},
        {"element name not examined", "<state><job owner='cc7'/></state>", 0, "cc7", {}},
        {"no owner", "<state><job><attribute name='a' value='b'/></job></state>", 0, "",
         {"a=b"}},
        {"owner cut", "<state><job owner='abcdefghijklmnopqrstuvwxyz'/></state>", 0,
         "abcdefghijklmnopqrs", {}},
        {"refused", REFUSED, -1, "untouched", {"untouched"}},
        {"two children", "<state><job/><job/></state>", -1, "untouched", {"untouched"}},
        {"no answer", HANG_UP, -9, "untouched", {"untouched"}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Socket_pair peer;
        peer.answer(c.answer);
        // The call is given no size for this buffer. The 26-letter owner comes back as 19 letters,
        // a to s, which with the null fill exactly 20 bytes, so callers need at least that much.
        char owner[20] = "untouched";
        VEXA_attribute untouched = {const_cast<char *>("untouched"), nullptr};
        VEXA_attribute *list = &untouched;
        int count = 1;
        EXPECT_EQ(vexa_query_job(&peer.api, "m2mo3", owner, &list, &count), c.result);
        EXPECT_STREQ(owner, c.owner);
        EXPECT_EQ(texts(list, count), c.list);
        EXPECT_EQ(peer.command(), "<query><job id='m2mo3'/></query>");
        if (list != &untouched)
            vexa_free_attributes(list, count);
    }
}

// A wrong child in a job ends in the message and pause of die, not in a failed assertion as in the
// attribute query.
TEST(JobQuery, NonAttributeChildStopsTheProgram)
{
    Socket_pair peer;
    peer.answer("<state><job owner='x'><attribute name='a' value='b'/><ok/></job></state>");
    Child_outcome child = run_in_child([&] {
        char owner[20];
        VEXA_attribute *list;
        int count;
        vexa_query_job(&peer.api, "j", owner, &list, &count);
    });
    EXPECT_TRUE(child.paused_in_die);
    EXPECT_EQ(child.err, "invalid response from VEXA\nPress ^c (or wait 30 seconds)\n");
}

TEST(Queries, MissingArgumentsStopTheProgram)
{
    VEXA_attribute *list;
    int count;
    char buffer[20];
    struct Case {
        // The text of the failed condition as the assertion reports it, which ties each stop to
        // the intended argument.
        const char *check;
        std::function<void(VEXA_api *)> call;
    } cases[] = {
        {"api", [&](VEXA_api *) { vexa_query_resource(nullptr, "a", &list, &count); }},
        {"name", [&](VEXA_api *a) { vexa_query_resource(a, nullptr, &list, &count); }},
        {"attributes", [&](VEXA_api *a) { vexa_query_resource(a, "inventory", nullptr, &count); }},
        {"n_attributes", [&](VEXA_api *a) { vexa_query_resource(a, "os", &list, nullptr); }},
        {"id", [&](VEXA_api *a) { vexa_query_job(a, nullptr, buffer, &list, &count); }},
        {"key", [&](VEXA_api *a) { vexa_query_resource_attribute(a, "os", nullptr, buffer, 20); }},
        {"max_result > 1",
         [&](VEXA_api *a) { vexa_query_resource_attribute(a, "os", "k", buffer, 1); }},
        {"attributes", [&](VEXA_api *) { vexa_free_attributes(nullptr, 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.check);
        // Nothing is queued as an answer, because each call must stop before it talks to the unit.
        Socket_pair peer;
        Child_outcome child = run_in_child([&] { c.call(&peer.api); });
        EXPECT_TRUE(child.signalled);
        EXPECT_EQ(child.err.rfind(assertion_report(c.check, "vexa_apilib"), 0), 0u) << child.err;
        // The arguments are checked before the command is written, so a bad call leaves nothing
        // half sent on the connection.
        EXPECT_EQ(peer.received(), "");
    }
}
