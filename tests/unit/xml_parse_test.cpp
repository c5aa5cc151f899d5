// SPDX-License-Identifier: BSD-2-Clause
// The parser: tree shapes, texts and attribute values as sent, the tag table,
// attribute lookups, the growth of the arrays, and the stops on malformed bodies.
#include "child_process.h"
#include "vexa_internal.h"

#include <gtest/gtest.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

// clang-format off
static const char *const type_names[] = {
    "alarm", "alert", "atm_message", "attribute", "backup", "controller", "ebs", "error",
    "event", "fatality", "fault", "f_relay_message", "info", "job", "l1_message", "l2_alarm",
    "l2_socket_alert", "lapd_message", "lapd_monitor", "level", "message_ended",
    "mtp2_message", "mtp2_monitor", "ok", "pcm_source", "resource", "sdh_message",
    "sfp_message", "slip", "state", "sync_message", "tone",
};
// clang-format on

// A node written as type[key=value ...]{text}(children ...).
static std::string describe(const VEXA_resp *node)
{
    // The type indexes type_names directly, so that table must keep the order of the VEXA_RESP_
    // values; TagTableInOrder checks that it does.
    std::string out = type_names[node->type];
    if (node->n_attributes > 0) {
        out += "[";
        for (int i = 0; i < node->n_attributes; i++) {
            // A null value, as left by vexa_attribute_value_and_clear, is written as <null>, so it
            // can be told from an empty one: a='' comes out as "a=".
            const VEXA_attribute &a = node->attributes[i];
            out += std::string(i ? " " : "") + a.key + "=" + (a.value ? a.value : "<null>");
        }
        out += "]";
    }
    // Text stands before the children whatever the body's layout, as in "error{oops}(ok)"; a node
    // without text gets no braces at all.
    if (node->text)
        out += std::string("{") + node->text + "}";
    if (node->n_children > 0) {
        out += "(";
        // Children are stored by value in one array, so the recursion takes the address of each
        // slot.
        for (int i = 0; i < node->n_children; i++)
            out += (i ? " " : "") + describe(&node->children[i]);
        out += ")";
    }
    return out;
}

static std::string parse_and_describe(const char *body)
{
    VEXA_resp *tree = vexa_parse(body);
    std::string out = describe(tree);
    // The description is a copy, so the tree can be freed before it is returned.
    vexa_free_resp(tree);
    return out;
}

// A stopped check of the parser and printer.
static void expect_stop(const Child_outcome &child, const std::string &before,
                        const std::string &check)
{
    // The last argument is the same for every stop in these tests, so a case gives only the output
    // expected ahead of the failed check and the text of the check itself.
    expect_assertion_stop(child, before, check, "vexa_client_xml_parse");
}

TEST(Parse, TreeShapes)
{
    // A single top-level element becomes the root. No element, or more than one, gives an error
    // node as root instead: "<ok/><ok/>" becomes error(ok ok) and an empty body a bare error, the
    // same shape as a parsed <error/>. Blanks between elements are dropped but kept inside an
    // error's text, entities such as &amp; stay undecoded, repeated keys are all kept, and
    // elements still open at the end of the body are accepted.
    struct Case {
        const char *body;
        const char *tree;
    } cases[] = {
        {"<ok/>", "ok"},
        {"", "error"},
        {" \r\n", "error"},
        {"<ok/><ok/>", "error(ok ok)"},
        {"<ok/>\n<job id='1'/>\n", "error(ok job[id=1])"},
        {"<state><resource name='pcm1A'><attribute name='a' value='1'/>"
         "<attribute name='b' value='2'/></resource><resource name='pcm1B'/></state>",
         "state(resource[name=pcm1A](attribute[name=a value=1] attribute[name=b value=2]) "
         "resource[name=pcm1B])"},
        {"<state>\n  <resource name='x'/>\n</state>\n", "state(resource[name=x])"},
        {"<error reason='syntax'>  no such command\n</error>",
         "error[reason=syntax]{  no such command\n}"},
        {"<error>oops<ok/></error>", "error{oops}(ok)"},
        {"<ok>", "ok"},
        {"<error>half", "error{half}"},
        {"<event><info reason='x'>", "event(info[reason=x])"},
        {"<event><l1_message span='pcm1A' state='up'/></event>",
         "event(l1_message[span=pcm1A state=up])"},
        {"<ok></ok>", "ok"},
        {"<ok ></ok >", "ok"},
        {"<job id='ldmo137' owner='me'/>", "job[id=ldmo137 owner=me]"},
        {"<info reason='a&amp;b' t=\"&lt;&#65;\"/>", "info[reason=a&amp;b t=&lt;&#65;]"},
        {"<info reason=\"it's\" a='x>/y'/>", "info[reason=it's a=x>/y]"},
        {"<info a='1' a='2' b='3'/>", "info[a=1 a=2 b=3]"},
        {"<info a=''/>", "info[a=]"},
        {"<event><tone name='1'/></event><ok/>", "error(event(tone[name=1]) ok)"},
        {"<ok><ok><ok/></ok><ok/></ok>", "ok(ok(ok) ok)"},
        // A body that stops inside a start tag after its name or a whole attribute: the
        // parser's look-ahead leaves the element as read so far.
        {"<ok", "ok"},
        {"<job id='x'", "job[id=x]"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse_and_describe(c.body), c.tree) << "body '" << c.body << "'";
}

TEST(Parse, MalformedBodiesStop)
{
    // The check column repeats the source text of the parser's assertion, so renaming a variable
    // such as end or slash there breaks the matching cases. Only unknown tags print something
    // first, and that line shows where a name ends: a tab stays in the name ("ok\t"), while a
    // space ends it, as the accepted "<ok ></ok >" in TreeShapes shows. End tags must match the
    // innermost open element, case included.
    struct Case {
        const char *body;
        const char *before;
        const char *check;
    } cases[] = {
        {"<ok></error>", "", "!\"parse \""},
        {"<ok></OK>", "", "!\"parse \""},
        {"<state><resource></state></resource>", "", "!\"parse \""},
        {"<ok></ok x>", "", "!\"parse \""},
        {"<foo/>", "don't know what this is: foo\n", "!\"unknown tag\""},
        {"<OK/>", "don't know what this is: OK\n", "!\"unknown tag\""},
        {"<ok\t/>", "don't know what this is: ok\t\n", "!\"unknown tag\""},
        {"<state><bar a='1'/></state>", "don't know what this is: bar\n", "!\"unknown tag\""},
        {"<<ok/>", "don't know what this is: <\n", "!\"unknown tag\""},
        {"<error><ok/>text</error>", "", "!\"parse \""},
        // Text or an empty tag where an element belongs stops even when an end tag or the
        // end of the body follows it directly.
        {"<error><ok/>text<", "", "end->type == TOK_END"},
        {"<ok/>text<", "", "end->type == TOK_END"},
        {"text<", "", "end->type == TOK_END"},
        {"<>", "", "end->type == TOK_END"},
        {"<ok><>", "", "end->type == TOK_END"},
        {"<ok><></ok>", "", "!\"parse \""},
        {"<state><ok/><></state>", "", "!\"parse \""},
        {"text<ok/>", "", "end->type == TOK_END"},
        {"<ok/>trailing", "", "end->type == TOK_END"},
        {"<ok>text</ok", "", "end->type == TOK_END"},
        {"<ok></>", "", "end->type == TOK_END"},
        {"</ok>", "", "end->type == TOK_END"},
        {"<ok id/>", "", "equal->type == TOK_EQUAL"},
        {"<ok ='x'/>", "", "name->type == TOK_NAME"},
        {"<ok 'v' = 'w'/>", "", "name->type == TOK_NAME"},
        {"<ok id=x/>", "", "string->type == TOK_STRING"},
        {"<ok/ x>", "", "(token+1)->type == TOK_CLOSE"},
        {"<ok id='1' / >x", "", "end->type == TOK_END"},
        {"<ok id='1' /", "", "(token+1)->type == TOK_CLOSE"},
        {"<ok a=", "", "slash->type == TOK_SLASH"},
        {"<ok <b/>", "", "equal->type == TOK_EQUAL"},
        {"<ok a='unterminated/>", "", "endptr"},
    };
    for (const Case &c : cases) {
        // A failed assertion ends the process, so each body is parsed in a child and the loop can
        // go on to the next case. The returned tree is ignored because no call is expected to
        // return.
        Child_outcome child = run_in_child([&c] { vexa_parse(c.body); });
        SCOPED_TRACE(c.body);
        expect_stop(child, c.before, c.check);
    }
}

TEST(Parse, OpeningTextWithoutPayloadStops)
{
    // The token array is made by hand and has no TOK_END, so the call must stop on the null
    // payload before it moves on to a next token.
    Child_outcome child = run_in_child([] {
        Token token = {TOK_TEXT, nullptr};
        char *text = nullptr;
        parse_inside_tag(&token, &text);
    });
    expect_stop(child, "", "token->payload");
}

TEST(Parse, TagTableInOrder)
{
    // The bound is the number of entries in type_names. A type added in the middle shifts all
    // later numbers, which also appear in the constants below and in the "type=" lines expected by
    // the printing tests.
    for (int type = 0; type < 32; type++)
        EXPECT_EQ(name_to_token_type(type_names[type]), type) << type_names[type];
    // The loop compares names with positions only; these lines tie the constants to the same
    // numbers at both ends and in between. The table is not in strcmp order: f_relay_message is
    // 11, after fault at 10, although '_' (95) sorts before 'a' (97).
    EXPECT_EQ(VEXA_RESP_ALARM, 0);
    EXPECT_EQ(VEXA_RESP_ERROR, 7);
    EXPECT_EQ(VEXA_RESP_F_RELAY_MESSAGE, 11);
    EXPECT_EQ(VEXA_RESP_OK, 23);
    EXPECT_EQ(VEXA_RESP_TONE, 31);
    // Near misses show that a tag must match in full: case, a trailing blank, a longer word that
    // starts with a known tag, and a hyphen for an underscore are all refused.
    for (const char *tag : {"", "Ok", "ok ", "oks", "f-relay_message"}) {
        Child_outcome child = run_in_child([tag] { name_to_token_type(tag); });
        expect_stop(child, std::string("don't know what this is: ") + tag + "\n",
                    "!\"unknown tag\"");
    }
}

TEST(Parse, AttributeLookups)
{
    VEXA_resp *tree =
        vexa_parse("<state a='first' a='second' B='x'><resource name='inner'/></state>");
    // With a repeated key the first attribute wins, and keys are compared with case. A key that is
    // not there gives null rather than a stop.
    EXPECT_STREQ(vexa_attribute_value(tree, "a"), "first");
    EXPECT_STREQ(vexa_attribute_value(tree, "B"), "x");
    EXPECT_EQ(vexa_attribute_value(tree, "b"), nullptr);
    EXPECT_EQ(vexa_attribute_value(tree, "name"), nullptr);  // a child's, not the node's
    EXPECT_EQ(vexa_attribute_value(tree, ""), nullptr);
    EXPECT_STREQ(vexa_attribute_value(&tree->children[0], "name"), "inner");

    // Taking a value leaves the attribute in place with its key and a null value. Later lookups
    // still end at that first match, so "a" now gives null even though the second "a" still holds
    // "second".
    char *taken = vexa_attribute_value_and_clear(tree, "a");
    EXPECT_STREQ(taken, "first");
    EXPECT_EQ(tree->attributes[0].value, nullptr);
    EXPECT_STREQ(tree->attributes[1].value, "second");
    EXPECT_EQ(vexa_attribute_value_and_clear(tree, "a"), nullptr);
    EXPECT_EQ(vexa_attribute_value(tree, "a"), nullptr);
    EXPECT_EQ(vexa_attribute_value_and_clear(tree, "missing"), nullptr);
    // The tree is freed first, so the check after it would read freed memory if the node still
    // held the taken string.
    vexa_free_resp(tree);
    EXPECT_STREQ(taken, "first");  // the caller owns it now
    free(taken);
}

TEST(Parse, LookupsNeedANodeAndAKey)
{
    // The clear flag picks the function under test. The node flag picks the bad argument: false
    // passes a null node with a good key, true a good node with a null key. Exactly one argument
    // is null each time, so the check that fails names it.
    struct Case {
        bool clear;
        bool node;
        const char *check;
    } cases[] = {
        {false, false, "resp"},
        {false, true, "key"},
        {true, false, "resp"},
        {true, true, "key"},
    };
    for (const Case &c : cases) {
        Child_outcome child = run_in_child([&c] {
            VEXA_resp node;
            new_resp(&node, VEXA_RESP_OK);
            VEXA_resp *resp = c.node ? &node : nullptr;
            const char *key = c.node ? nullptr : "k";
            if (c.clear)
                vexa_attribute_value_and_clear(resp, key);
            else
                vexa_attribute_value(resp, key);
        });
        SCOPED_TRACE(c.check);
        expect_stop(child, "", c.check);
    }
}

TEST(Parse, ChildrenGrowByTwiceAndThree)
{
    // When the array is full, the new room is twice the old plus three: 0, 3, 9, 21, 45. So the
    // 4th child takes the room from 3 to 2 * 3 + 3 = 9, and the 10th from 9 to 21. The pairs test
    // both the last child that fits and the first that does not.
    struct Step {
        int count;
        int room;
    } steps[] = {{0, 0}, {1, 3}, {3, 3}, {4, 9}, {9, 9}, {10, 21}, {21, 21}, {22, 45}};
    VEXA_resp root;
    new_resp(&root, VEXA_RESP_STATE);
    for (const Step &step : steps) {
        // The same root is filled further at each step, so the counts must rise from step to step.
        while (root.n_children < step.count) {
            // The returned pointer leads into the children array, so it must not be used after a
            // later add, which may move the array.
            VEXA_resp *child = resp_add_child(&root, VEXA_RESP_RESOURCE);
            EXPECT_EQ(child, &root.children[root.n_children - 1]);
            EXPECT_EQ(child->type, VEXA_RESP_RESOURCE);
            // A new child must start out empty; one sum covers all four counts.
            EXPECT_EQ(child->n_children + child->n_attributes + child->max_children +
                          child->max_attributes,
                      0);
            EXPECT_EQ(child->children, nullptr);
            EXPECT_EQ(child->text, nullptr);
            // The key and value are handed over as heap copies. They give every child something
            // that can be checked once the array has moved.
            resp_add_attribute(child, copy_to_new_add_null("n", 1), copy_to_new_add_null("v", 1));
        }
        EXPECT_EQ(root.max_children, step.room) << "after " << step.count << " children";
    }
    for (int i = 0; i < root.n_children; i++)  // siblings survive the moves
        EXPECT_STREQ(root.children[i].attributes[0].value, "v");
    // The root is a local variable, so free_resp is used, which releases what the node holds;
    // vexa_free_resp is for trees that vexa_parse returned.
    free_resp(&root);
}

TEST(Parse, AttributesGrowByTwiceAndTwo)
{
    // Attributes grow to twice the old room plus two: 0, 2, 6, 14, 30. The 3rd attribute, for
    // example, takes the room from 2 to 2 * 2 + 2 = 6.
    struct Step {
        int count;
        int room;
    } steps[] = {{0, 0}, {1, 2}, {2, 2}, {3, 6}, {6, 6}, {7, 14}, {14, 14}, {15, 30}};
    VEXA_resp node;
    new_resp(&node, VEXA_RESP_INFO);
    for (const Step &step : steps) {
        while (node.n_attributes < step.count) {
            std::string key = "k" + std::to_string(node.n_attributes);
            // A null value is accepted here. The numbered keys are enough to show afterwards that
            // growth keeps both content and order.
            resp_add_attribute(&node, copy_to_new_add_null(key.c_str(), key.size()), nullptr);
        }
        EXPECT_EQ(node.max_attributes, step.room) << "after " << step.count << " attributes";
    }
    for (int i = 0; i < node.n_attributes; i++)
        EXPECT_EQ(node.attributes[i].key, "k" + std::to_string(i));
    free_resp(&node);
}

TEST(Parse, ParsedTreesGrowTheSameWay)
{
    // Four children go through the rooms 0, 3 and 9, and three attributes through 0, 2 and 6, as
    // with the direct calls above. An element without children keeps a room of 0.
    VEXA_resp *tree = vexa_parse("<state><resource/><resource/><resource/><resource/></state>");
    EXPECT_EQ(tree->n_children, 4);
    EXPECT_EQ(tree->max_children, 9);
    vexa_free_resp(tree);
    tree = vexa_parse("<info a='1' b='2' c='3'/>");
    EXPECT_EQ(tree->n_attributes, 3);
    EXPECT_EQ(tree->max_attributes, 6);
    EXPECT_EQ(tree->max_children, 0);
    vexa_free_resp(tree);
}

TEST(Parse, FreeingNoTreeWarns)
{
    // A null tree only draws a warning and the call returns, so no child process is needed, unlike
    // the lookups, which stop on a null node.
    testing::internal::CaptureStderr();
    vexa_free_resp(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: ignoring attempt to free a null resp\n");
}

// The largest bodies nest or line up as many elements as 9999 bytes hold.
TEST(Parse, LargestBodiesNestAndLineUp)
{
    // Each "<ok>" takes 4 bytes, so 2499 of them make 9996 and one more would pass 9999. They are
    // never closed, which the parser accepts at the end of a body.
    std::string nested, siblings = "<state>";
    for (int i = 0; i < 2499; i++)
        nested += "<ok>";
    // The 5 is the next "<ok/>" and the 8 the closing "</state>". From 7 bytes for "<state>", 1996
    // elements bring the size to 9987, where the loop ends; the end tag makes it 9995.
    while (siblings.size() + 5 + 8 <= 9999)
        siblings += "<ok/>";
    siblings += "</state>";

    VEXA_resp *tree = vexa_parse(nested.c_str());
    // The root counts as the first level, and the walk ends at the innermost element, which has no
    // child.
    int depth = 1;
    for (VEXA_resp *node = tree; node->n_children == 1; node = &node->children[0])
        depth++;
    EXPECT_EQ(depth, 2499);
    vexa_free_resp(tree);

    tree = vexa_parse(siblings.c_str());
    EXPECT_EQ(tree->type, VEXA_RESP_STATE);
    // The 15 bytes are "<state>" and "</state>" together: (9995 - 15) / 5 = 1996 children.
    EXPECT_EQ(tree->n_children, static_cast<int>((siblings.size() - 15) / 5));
    vexa_free_resp(tree);
}
