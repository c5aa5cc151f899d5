// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// A small XML reader for the commands the unit receives (elements, attributes in
// single or double quotes, nested elements, character data) and the helpers that
// write attribute values and texts into answers the clients' scanner can read.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct Xml_element {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;  // document order
    std::vector<Xml_element> children;
    std::string text;  // character data directly inside the element, trimmed
};

// Reads exactly one element (an optional <?xml ...?> prolog and surrounding white space
// allowed). On failure returns false and says why in `error`.
bool xml_parse(std::string_view text, Xml_element &root, std::string &error);

// The value of the first attribute called `name`, or null.
const std::string *xml_attribute(const Xml_element &element, std::string_view name);

// The first child called `name`, or null.
const Xml_element *xml_child(const Xml_element &element, std::string_view name);

// ` name='value'` ready to stand in a start tag; the value goes in double quotes when
// it holds an apostrophe. A value holding both quote characters cannot be written.
std::string xml_attr(std::string_view name, std::string_view value);
bool xml_value_writable(std::string_view value);

// Makes a text safe as character data for the clients' scanner: no '<' or '>'.
std::string xml_safe_text(std::string_view text);
