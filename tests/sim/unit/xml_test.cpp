// SPDX-License-Identifier: BSD-2-Clause
// The simulator's command reader and the attribute writer of its answers.

#include <gtest/gtest.h>

#include "unit/xml.h"

// Pins down which command texts xml_parse accepts, which it refuses, and the exact output of the
// helpers that write answers. The parsing tests pass in an element to fill and an error string,
// which is printed if a parse fails unexpectedly. Malformed input has to give both a false result
// and a message.
TEST(SimXml, ReadsElementsAttributesAndNesting)
{
    Xml_element e;
    std::string error;
    ASSERT_TRUE(xml_parse("<set name='pcm1A'><attribute name=\"status\" value='enabled'/>"
                          "<attribute name='boot mode' value=\"it's\"/></set>",
                          e, error))
        << error;
    EXPECT_EQ(e.name, "set");
    // Asserted, not just expected, because the next line dereferences the pointer.
    ASSERT_NE(xml_attribute(e, "name"), nullptr);
    EXPECT_EQ(*xml_attribute(e, "name"), "pcm1A");
    ASSERT_EQ(e.children.size(), 2u);
    EXPECT_EQ(*xml_attribute(e.children[0], "value"), "enabled");
    EXPECT_EQ(*xml_attribute(e.children[1], "name"), "boot mode");
    EXPECT_EQ(*xml_attribute(e.children[1], "value"), "it's");
    EXPECT_EQ(xml_attribute(e, "value"), nullptr);
    // Both children are named "attribute", so the first match must win, and comparing addresses
    // shows that the result points into e.children.
    EXPECT_EQ(xml_child(e, "attribute"), &e.children[0]);
}

TEST(SimXml, KeepsTextProloguesAndSpacing)
{
    Xml_element e;
    std::string error;
    ASSERT_TRUE(xml_parse("<?xml version='1.0'?>\n  <new>\n <mtp2_monitor  ip_addr='1.2.3.4' >"
                          " hello </mtp2_monitor></new>\r\n",
                          e, error))
        << error;
    ASSERT_EQ(e.children.size(), 1u);
    EXPECT_EQ(e.children[0].text, "hello");
    EXPECT_EQ(*xml_attribute(e.children[0], "ip_addr"), "1.2.3.4");
}

TEST(SimXml, RefusesMalformedInput)
{
    const char *cases[] = {
        "",                // nothing
        "   ",             // white space only
        "<nop",            // unfinished tag
        "<nop/><nop/>",    // two elements
        "<set name='x'>",  // no end tag
        "<a><b></a></b>",  // crossed end tags
        "<set name=x/>",   // unquoted value
        "<set name='x/>",  // unterminated value
        "<set name/>",     // attribute without value
        "nop",             // no element
        "<nop/>trailing",  // text after the element
        "< nop/>",         // no name
        "<a / >",          // slash not before '>'
    };
    // Element and error are new for each case, so a message left by one refusal cannot satisfy the
    // next.
    for (const char *text : cases) {
        Xml_element e;
        std::string error;
        EXPECT_FALSE(xml_parse(text, e, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(SimXml, LimitsNesting)
{
    // Both texts are balanced, so depth alone can get the deep one refused. 20 levels must pass
    // and 1000 must not.
    std::string deep, shallow;
    for (int i = 0; i < 1000; i++)
        deep += "<a>";
    for (int i = 0; i < 1000; i++)
        deep += "</a>";
    for (int i = 0; i < 20; i++)
        shallow += "<a>";
    for (int i = 0; i < 20; i++)
        shallow += "</a>";
    Xml_element e;
    std::string error;
    EXPECT_FALSE(xml_parse(deep, e, error));
    EXPECT_NE(error.find("nested"), std::string::npos) << error;
    EXPECT_TRUE(xml_parse(shallow, e, error)) << error;
}

TEST(SimXml, WritesAttributesTheClientsCanScan)
{
    EXPECT_EQ(xml_attr("name", "pcm1A"), " name='pcm1A'");
    // A value holding a single quote switches the delimiter to double quotes. With both kinds
    // inside, neither can delimit it, hence the refusal below.
    EXPECT_EQ(xml_attr("v", "it's"), " v=\"it's\"");
    EXPECT_TRUE(xml_value_writable("it's"));
    EXPECT_TRUE(xml_value_writable("say \"x\""));
    EXPECT_FALSE(xml_value_writable("it's \"x\""));
    EXPECT_EQ(xml_safe_text("a <b> c"), "a ?b? c");
}
