// SPDX-License-Identifier: BSD-2-Clause
// The scanner: token sequences, payloads, the growing token array, freeing, and the
// stop on an unterminated quoted value.
#include "child_process.h"
#include "vexa_internal.h"

#include <gtest/gtest.h>
#include <csignal>
#include <cstdlib>
#include <string>

// Tokens written as "<", ">", "/", "=", "(name)", "*string*", "[text]", ending with ".".
static std::string describe(const Token *tokens)
{
    std::string out;
    // No length is passed in, so the walk relies on a TOK_END token closing the array.
    for (const Token *token = tokens;; token++) {
        // A null payload prints like an empty one, so the notation can't tell the two apart.
        std::string payload = token->payload ? token->payload : "";
        switch (token->type) {
        case TOK_NAME: out += "(" + payload + ")"; break;
        case TOK_STRING: out += "*" + payload + "*"; break;
        case TOK_TEXT: out += "[" + payload + "]"; break;
        // The remaining types are their own character codes, so the cast prints them directly,
        // TOK_END as ".".
        default: out += static_cast<char>(token->type);
        }
        if (token->type == TOK_END)
            return out;
    }
}

static std::string scan_and_describe(const char *text)
{
    Token *tokens = nullptr;
    EXPECT_EQ(vexa_scan(text, &tokens), 0);
    std::string out = describe(tokens);
    // describe has copied the payloads into the string, so the tokens can go before it is
    // returned.
    vexa_free_tokens(tokens);
    return out;
}

// A stopped check of the parser and printer.
static void expect_stop(const Child_outcome &child, const std::string &before,
                        const std::string &check)
{
    expect_assertion_stop(child, before, check, "vexa_client_xml_parse");
}

TEST(Scan, TokenSequences)
{
    // The expected strings use the notation of describe. Blanks between tags give no token, but
    // text holding a word keeps its blanks, as in "[  word\n]". A tab before a name is skipped,
    // yet one after it joins it: "<ok\t/>" gives "(ok\t)". Entities such as &amp; stay undecoded.
    struct Case {
        const char *text;
        const char *tokens;
    } cases[] = {
        {"", "."},
        {"<ok/>", "<(ok)/>."},
        {"<job id='ldmo137'/>", "<(job)(id)=*ldmo137*/>."},
        {"<a v=\"it's\"/>", "<(a)(v)=*it's*/>."},
        {"<a v='say \"hi\"'/>", "<(a)(v)=*say \"hi\"*/>."},
        {"<a v='x>y/z = <b>'/>", "<(a)(v)=*x>y/z = <b>*/>."},
        {"<a v=''/>", "<(a)(v)=**/>."},
        {"<a x='1'y=\"2\">", "<(a)(x)=*1*(y)=*2*>."},
        {"<a b=c>", "<(a)(b)=(c)>."},
        {"< \r\n\tok \t />", "<(ok)/>."},
        {"<state>\n  <resource name='x'/>\r\n\t</state>\n",
         "<(state)><(resource)(name)=*x*/></(state)>."},
        {"<error>  word\n</error>", "<(error)>[  word\n]</(error)>."},
        {"<ok\t/>", "<(ok\t)/>."},
        {"<ok", "<(ok)."},
        {"<ok id='1'", "<(ok)(id)=*1*."},
        {"<info reason='a&amp;b'>x &lt; y</info>",
         "<(info)(reason)=*a&amp;b*>[x &lt; y]</(info)>."},
        {"text", "[text]."},
        {" \r\n\t ", "."},
        {"a<", "[a]<."},
        {"<!-- c -->", "<(!--)(c)(--)>."},
        {"<>", "<>."},
        // A '<' inside a tag becomes a one-character name; scanning goes on.
        {"<ok <b/>", "<(ok)(<)(b)/>."},
        {"<<", "<(<)."},
    };
    for (const Case &c : cases)
        EXPECT_EQ(scan_and_describe(c.text), c.tokens) << "text '" << c.text << "'";
}

// describe casts the plain types to characters, so a changed value there would also change the
// strings the other tests expect. The types with a payload have the codes of the letters n, s and
// t.
TEST(Scan, TokenTypesAreCharacterCodes)
{
    EXPECT_EQ(TOK_OPEN, 60);
    EXPECT_EQ(TOK_CLOSE, 62);
    EXPECT_EQ(TOK_SLASH, 47);
    EXPECT_EQ(TOK_EQUAL, 61);
    EXPECT_EQ(TOK_NAME, 110);
    EXPECT_EQ(TOK_STRING, 115);
    EXPECT_EQ(TOK_TEXT, 116);
    EXPECT_EQ(TOK_END, 46);
}

TEST(Scan, ArrayRoomStartsAtFiveAndDoubles)
{
    // The counts must rise, because one array grows through all the steps. Each pair sits at a
    // limit: the 5th token still fits in 5, the 6th doubles the room to 10, the 11th to 20.
    struct Step {
        int count;
        int room;
    } steps[] = {{1, 5}, {5, 5}, {6, 10}, {10, 10}, {11, 20}, {20, 20}, {21, 40}, {41, 80}};
    Token_array array = {nullptr, 0, 0};
    for (const Step &step : steps) {
        while (array.count < step.count)
            add_token(&array, TOK_OPEN, nullptr);
        EXPECT_EQ(array.room, step.room) << "after " << step.count << " tokens";
    }
    // Earlier tokens must survive each move to a larger array.
    for (int i = 0; i < array.count; i++)
        EXPECT_EQ(array.tokens[i].type, TOK_OPEN);
    // The tokens were added with null payloads, so freeing the array alone is enough.
    free(array.tokens);
}

TEST(Scan, TwentyOneTokensEndWithOneEnd)
{
    Token *tokens = nullptr;
    vexa_scan("<ok/><ok/><ok/><ok/><ok/>", &tokens);
    int count = 0;
    while (tokens[count].type != TOK_END)
        count++;
    // The loop stops before the end token, hence the 1. Five tags of four tokens make 20, and the
    // end token is the 21st, one past a room of 20.
    EXPECT_EQ(count + 1, 21);
    EXPECT_EQ(describe(tokens), "<(ok)/><(ok)/><(ok)/><(ok)/><(ok)/>.");
    vexa_free_tokens(tokens);
}

TEST(Scan, FreeingSkipsPayloadsTakenOver)
{
    Token *tokens = nullptr;
    vexa_scan("<job id='j7'>text</job>", &tokens);
    // The indexes below depend on this exact sequence, counted from 0: the value is token 4 and
    // the text token 6.
    ASSERT_EQ(describe(tokens), "<(job)(id)=*j7*>[text]</(job)>.");
    char *taken_value = tokens[4].payload;
    char *taken_text = tokens[6].payload;
    // Clearing the pointers hands both strings to the test, which must then free them itself.
    tokens[4].payload = nullptr;
    tokens[6].payload = nullptr;
    vexa_free_tokens(tokens);
    EXPECT_STREQ(taken_value, "j7");
    EXPECT_STREQ(taken_text, "text");
    free(taken_value);
    free(taken_text);
}

TEST(Scan, PayloadOnAPlainTokenStopsTheFree)
{
    // The failed assertion ends the process, so it has to happen in a child.
    Child_outcome child = run_in_child([] {
        Token *tokens = nullptr;
        vexa_scan("<ok/>", &tokens);
        tokens[0].payload = copy_to_new_add_null("x", 1);
        vexa_free_tokens(tokens);
    });
    expect_stop(child, "", "current->payload == 0");
}

TEST(Scan, UnterminatedQuotedValueStops)
{
    // Only the quote that opened a value can close it, so the other kind, as in "x'/>" after a
    // double quote, leaves it unterminated.
    for (const char *text : {"<a v='x", "<a v=\"x'/>", "<a v='x\"/>", "<a '"}) {
        Child_outcome child = run_in_child([text] {
            Token *tokens = nullptr;
            vexa_scan(text, &tokens);
        });
        SCOPED_TRACE(text);
        expect_stop(child, "", "endptr");
    }
}

TEST(Scan, CopyToNewAddNull)
{
    char *copy = copy_to_new_add_null("abcdef", 3);
    EXPECT_STREQ(copy, "abc");
    free(copy);
    // A length of 0 still gives a string that the caller frees.
    copy = copy_to_new_add_null("abc", 0);
    EXPECT_STREQ(copy, "");
    free(copy);
}

TEST(Scan, NamesAndStrings)
{
    // For strings the text begins after the opening quote, and the length leaves out the closing
    // one: "abc'd" gives 3.
    struct Case {
        const char *text;
        char quote;  // 0: scan_name
        int length;
        const char *payload;
    } cases[] = {
        {"ok/>", 0, 2, "ok"},
        {"a\tb c", 0, 3, "a\tb"},
        {"x=1", 0, 1, "x"},
        {"abc", 0, 3, "abc"},
        {"n<", 0, 1, "n"},
        {"a\rb", 0, 1, "a"},
        {"a\nb", 0, 1, "a"},
        {"a>", 0, 1, "a"},
        {"", 0, 0, ""},
        {"abc'd", '\'', 3, "abc"},
        {"a\"b'", '\'', 3, "a\"b"},
        {"'", '\'', 0, ""},
        {"x y>/=\"", '"', 6, "x y>/="},
    };
    for (const Case &c : cases) {
        // TOK_END is a type neither function should leave, so the check below shows that the type
        // was set.
        Token token = {TOK_END, nullptr};
        int length = c.quote ? scan_string(c.text, &token, c.quote) : scan_name(c.text, &token);
        EXPECT_EQ(length, c.length) << c.text;
        EXPECT_EQ(token.type, c.quote ? TOK_STRING : TOK_NAME) << c.text;
        EXPECT_STREQ(token.payload, c.payload) << c.text;
        free(token.payload);
    }
}
