// SPDX-License-Identifier: BSD-2-Clause
// Tree and token printing: the exact lines of every node type, the container layouts,
// cleared values, and the stops for types and tokens that cannot be printed.
#include "child_process.h"
#include "vexa_internal.h"

#include <gtest/gtest.h>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>

// Returns what the given function writes to stderr. The function must return, since a stop inside
// it would end the whole test program; stops are therefore tested through run_in_child. Captures
// cannot be nested, as googletest allows one stderr capture at a time.
static std::string captured(const std::function<void()> &print)
{
    testing::internal::CaptureStderr();
    print();
    return testing::internal::GetCapturedStderr();
}

static std::string print_parsed(const char *body)
{
    // Parsing and freeing stay outside the capture, so the result holds the output of
    // vexa_print_tree alone.
    VEXA_resp *tree = vexa_parse(body);
    std::string out = captured([tree] { vexa_print_tree(tree); });
    vexa_free_resp(tree);
    return out;
}

// A stopped check of the parser and printer.
static void expect_stop(const Child_outcome &child, const std::string &before,
                        const std::string &check)
{
    // Stops in the printer are expected under the same name as those in the parser.
    expect_assertion_stop(child, before, check, "vexa_client_xml_parse");
}

TEST(PrintTree, LineOfEveryNodeType)
{
    // Most types print a label, then "key=value " for each attribute, so a blank is left before
    // the newline. Labels do not always equal the tag: l1_message prints as "l1 message".
    // Containers put their children straight after the label, and state and resource end with a
    // newline of their own: "state: ", "  resource: x\n", "  resource: y\n" and "\n" make up the
    // line expected for two resources. The four types missing here are in TypesWithoutALineStop.
    struct Case {
        const char *body;
        const char *printed;
    } cases[] = {
        {"<alarm span='pcm1A' kind='los'/>", "alarm: span=pcm1A kind=los \n"},
        {"<alert a='1'/>", "alert: a=1 \n"},
        {"<alert a='1'>too hot</alert>", "alert: a=1 \n[too hot]\n"},
        {"<atm_message vpi='1'/>", "atm_message: vpi=1 \n"},
        {"<attribute name='a' value='1'/>", "    attribute: name=a value=1 \n"},
        {"<controller ip_addr='127.0.0.1'/>", "    controller: ip_addr=127.0.0.1 \n"},
        {"<ebs a='1'>x</ebs>", "ebs message printing NYI\n"},
        {"<error reason='bad'>no such job</error>", "error: reason=bad \n[no such job]\n\n"},
        {"<error/>", "error: \n\n"},
        {"<error> two\n lines </error>", "error: \n[ two\n lines ]\n\n"},
        {"<event><l1_message span='pcm1A' state='up'/></event>",
         "event: l1 message: span=pcm1A state=up \n"},
        {"<event/>", "event: "},
        {"<fatality reason='x'/>", "fatality: reason=x \n"},
        {"<fault a='1'/>", "fault: a=1 \n"},
        {"<f_relay_message dlci='16'/>", "f_relay_message: dlci=16 \n"},
        {"<info reason='failsafe_mode'/>", "info: reason=failsafe_mode \n"},
        {"<info reason='install_done'>done</info>", "info: reason=install_done \n[done]\n"},
        {"<job id='ldmo137' owner='me'/>", "job, 2 attrs, id=ldmo137\n"},
        {"<job owner='me' id='ldmo137'/>", "job, 2 attrs, id=me\n"},
        {"<job/>", "job, 0 attrs, id=\n"},
        {"<l1_message span='pcm1A'/>", "l1 message: span=pcm1A \n"},
        {"<l2_alarm a='1'/>", "l2_alarm: a=1 \n"},
        {"<l2_socket_alert a='1'/>", "l2_socket_alert: a=1 \n"},
        {"<lapd_message a='1'/>", "lapd_message: a=1 \n"},
        {"<level value='-20'/>", "level: value=-20 \n"},
        {"<message_ended id='p1' reason='eof'/>", "message ended:id=p1 reason=eof \n"},
        {"<message_ended/>", "message ended:\n"},
        {"<mtp2_message state='in_service'/>", "mtp2_message: state=in_service \n"},
        {"<ok/>", "ok\n"},
        {"<ok a='1'>text</ok>", "ok\n"},
        {"<resource name='pcm1A'><attribute name='a' value='1'/>"
         "<attribute name='b' value='2'/></resource>",
         "  resource: pcm1A    attribute: name=a value=1 \n    attribute: name=b value=2 \n\n"},
        {"<resource name='os'/>", "  resource: os\n"},
        {"<resource/>", "  resource: \n"},
        {"<sdh_message a='1'/>", "sdh_message: a=1 \n"},
        {"<sfp_message a='1'/>", "sfp_message: a=1 \n"},
        {"<slip span='pcm1A'/>", "slip: span=pcm1A \n"},
        {"<state><resource name='x'/><resource name='y'/></state>",
         "state:   resource: x\n  resource: y\n\n"},
        {"<state/>", "state: \n"},
        {"<sync_message a='1'/>", "sync message: a=1 \n"},
        {"<tone name='5' ts='1'/>", "tone: name=5 ts=1 \n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(print_parsed(c.body), c.printed) << "body '" << c.body << "'";
}

TEST(PrintTree, OnlyContainersPrintChildrenAndOnlySomeTypesText)
{
    // Only event, state and resource print their children, and of the types tried here only info
    // and error print text. A body with several top-level elements gets an error node as root, so
    // it prints like an empty error. In the nested state case the three newlines at the end come
    // from the attribute, the resource and the state, in that order.
    struct Case {
        const char *body;
        const char *printed;
    } cases[] = {
        {"<info reason='x'>t<ok/></info>", "info: reason=x \n[t]\n"},
        {"<alarm a='1'>t</alarm>", "alarm: a=1 \n"},
        {"<error>t<ok/></error>", "error: \n[t]\n\n"},
        {"<ok/><job id='1'/>", "error: \n\n"},  // top level of several elements
        {"<event><info reason='failsafe_mode'/></event>", "event: info: reason=failsafe_mode \n"},
        {"<event><ok/><tone name='1'/></event>", "event: ok\ntone: name=1 \n"},
        {"<state>t<resource name='a'><attribute x='1'/></resource></state>",
         "state:   resource: a    attribute: x=1 \n\n\n"},
        {"<info reason='a&amp;b'/>", "info: reason=a&amp;b \n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(print_parsed(c.body), c.printed) << "body '" << c.body << "'";
}

TEST(PrintTree, ClearedValuesPrintEmpty)
{
    VEXA_resp *tree = vexa_parse("<job id='j1' owner='me'/>");
    // Both values now belong to the test and are null in the tree, while the two attributes
    // themselves stay, so the job line still counts 2.
    char *id = vexa_attribute_value_and_clear(tree, "id");
    char *owner = vexa_attribute_value_and_clear(tree, "owner");
    EXPECT_EQ(captured([tree] { vexa_print_tree(tree); }), "job, 2 attrs, id=\n");
    // Overwriting the type sends the same cleared node through other printing branches without
    // building another tree. Each must print a null value as nothing.
    tree->type = VEXA_RESP_INFO;
    EXPECT_EQ(captured([tree] { vexa_print_tree(tree); }), "info: id= owner= \n");
    tree->type = VEXA_RESP_RESOURCE;
    EXPECT_EQ(captured([tree] { vexa_print_tree(tree); }), "  resource: \n");
    EXPECT_EQ(captured([tree] { print_attributes(tree); }), "id= owner= \n");
    vexa_free_resp(tree);
    // The taken strings are no longer part of the tree, so they are freed separately.
    free(id);
    free(owner);
}

TEST(PrintTree, HelpersPrintAttributesAndChildren)
{
    // An empty value prints just as a cleared one does. print_attributes ends its line even when
    // there are no attributes, whereas print_children adds nothing of its own and prints nothing
    // for a node without children.
    VEXA_resp *tree = vexa_parse("<state a='1' b=''><ok/><level v='2'/></state>");
    EXPECT_EQ(captured([tree] { print_attributes(tree); }), "a=1 b= \n");
    EXPECT_EQ(captured([tree] { print_children(tree); }), "ok\nlevel: v=2 \n");
    EXPECT_EQ(captured([tree] { print_attributes(&tree->children[0]); }), "\n");
    EXPECT_EQ(captured([tree] { print_children(&tree->children[0]); }), "");
    vexa_free_resp(tree);
}

TEST(PrintTree, TypesWithoutALineStop)
{
    // The number printed is the type's position in the tag table, so it changes if a type is added
    // before it. Whatever was printed before the stop stays in the output: in the last case
    // "state: " and "  resource: r" have no newline yet, because a resource ends its line only
    // after its children.
    struct Case {
        const char *body;
        const char *before;
    } cases[] = {
        {"<backup/>", "default, type=4\n"},
        {"<lapd_monitor id='1'/>", "default, type=18\n"},
        {"<mtp2_monitor/>", "default, type=22\n"},
        {"<pcm_source/>", "default, type=24\n"},
        {"<event><backup/></event>", "event: default, type=4\n"},
        {"<state><resource name='r'><pcm_source/></resource></state>",
         "state:   resource: rdefault, type=24\n"},
    };
    for (const Case &c : cases) {
        // These bodies parse without a stop, so the failed check can only come from the printing.
        Child_outcome child = run_in_child([&c] { vexa_print_tree(vexa_parse(c.body)); });
        SCOPED_TRACE(c.body);
        expect_stop(child, c.before,
                    "!\"encountered an <event> which we don't know how to handle\"");
    }
}

TEST(PrintTree, NoNodeStops)
{
    // The node is checked before anything is printed, so no output is expected ahead of the stop.
    Child_outcome child = run_in_child([] { vexa_print_tree(nullptr); });
    expect_stop(child, "", "resp");
}

TEST(PrintTokens, OneLinePerArray)
{
    // Each kind of token has its own mark: names in round brackets, attribute values between
    // asterisks, text in square brackets, and a dot with the newline for the end token. Blanks
    // between tokens leave no trace, as "<(job)(id)" shows. An empty text scans to the end token
    // alone, and the unfinished "<ok" is accepted by the scanner, with no closing token printed.
    struct Case {
        const char *text;
        const char *printed;
    } cases[] = {
        {"<ok/>", "<(ok)/>.\n"},
        {"", ".\n"},
        {"<job id='ldmo137'/>", "<(job)(id)=*ldmo137*/>.\n"},
        {"<error>  text\n</error>", "<(error)>[  text\n]</(error)>.\n"},
        {"<ok", "<(ok).\n"},
    };
    for (const Case &c : cases) {
        Token *tokens = nullptr;
        // The scanner hands the array back through the pointer, and the test must release it with
        // vexa_free_tokens.
        vexa_scan(c.text, &tokens);
        EXPECT_EQ(captured([tokens] { print_tokens(tokens); }), c.printed) << c.text;
        vexa_free_tokens(tokens);
    }
}

TEST(PrintTokens, TakenPayloadsPrintEmpty)
{
    Token *tokens = nullptr;
    vexa_scan("<job id='j'/>", &tokens);
    // The tokens are '<', job, id, '=' and 'j', so index 2 is the attribute's name. Setting its
    // payload to null leaves the string to the test alone, which frees it after the array.
    char *key = tokens[2].payload;
    tokens[2].payload = nullptr;
    EXPECT_EQ(captured([tokens] { print_tokens(tokens); }), "<(job)()=*j*/>.\n");
    vexa_free_tokens(tokens);
    free(key);
}

TEST(PrintTokens, UnknownTokenStops)
{
    Child_outcome child = run_in_child([] {
        // The first token is valid, so "<" must appear before the stop. TOK_END closes the array,
        // so a printer that passed over the unknown token would still end there and not run past
        // the array.
        Token tokens[] = {
            {TOK_OPEN, nullptr}, {static_cast<Token_type>('x'), nullptr}, {TOK_END, nullptr}};
        print_tokens(tokens);
    });
    expect_stop(child, "<", "!\"attempted to print a token which doesn't exist\"");
}
