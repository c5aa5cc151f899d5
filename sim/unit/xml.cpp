// SPDX-License-Identifier: BSD-2-Clause
// The command reader: a recursive-descent reader over one message body. It never
// reads past the text and limits nesting so that hostile input cannot exhaust the stack.

#include "unit/xml.h"

namespace {

// Turns one message body into a tree of Xml_element, and offers helpers that look things up in
// such a tree or write values into answers. xml_parse sets up one Reader and passes it down; the
// read functions share its position, which moves forwards and never back. read_element and
// read_content call each other once per nesting level, counting the depth as they go. A false
// return ends the whole descent, and xml_parse then copies out the reason kept in the Reader.
constexpr int max_depth = 32;

struct Reader {
    std::string_view text;
    size_t pos = 0;
    std::string error;

    bool at_end() const { return pos >= text.size(); }
    // The '\0' at the end matches none of the characters the callers look for, so they can compare
    // the result without testing at_end() first.
    char peek() const { return at_end() ? '\0' : text[pos]; }
    // Returns false so that a caller can fail and return in one statement. The first reason is
    // kept, and the offset is where pos stands at the call.
    bool fail(const std::string &why)
    {
        if (error.empty())
            error = why + " at offset " + std::to_string(pos);
        return false;
    }
};

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':';
}

void skip_space(Reader &r)
{
    while (!r.at_end() && is_space(r.peek()))
        r.pos++;
}

bool read_name(Reader &r, std::string &name)
{
    size_t start = r.pos;
    while (!r.at_end() && is_name_char(r.peek()))
        r.pos++;
    if (r.pos == start)
        return r.fail("name expected");
    name.assign(r.text.substr(start, r.pos - start));
    return true;
}

bool read_quoted(Reader &r, std::string &value)
{
    char quote = r.peek();
    if (quote != '\'' && quote != '"')
        return r.fail("quoted value expected");
    // The value runs to the next quote of the same kind, so it may hold the other kind as well as
    // '<' and '>'. Nothing is decoded: &lt; stays four characters.
    size_t end = r.text.find(quote, r.pos + 1);
    if (end == std::string_view::npos)
        return r.fail("unterminated value");
    // For 'ab' starting at offset 0, end is 3: two characters are taken from offset 1, and reading
    // goes on at offset 4.
    value.assign(r.text.substr(r.pos + 1, end - r.pos - 1));
    r.pos = end + 1;
    return true;
}

// Attributes up to '>' or "/>"; sets `empty` for the latter.
bool read_attributes(Reader &r, Xml_element &element, bool &empty)
{
    for (;;) {
        skip_space(r);
        if (r.at_end())
            return r.fail("unfinished tag");
        if (r.peek() == '>') {
            r.pos++;
            empty = false;
            return true;
        }
        if (r.peek() == '/') {
            r.pos++;
            if (r.peek() != '>')
                return r.fail("'>' expected after '/'");
            r.pos++;
            empty = true;
            return true;
        }
        std::string name, value;
        if (!read_name(r, name))
            return false;
        skip_space(r);
        if (r.peek() != '=')
            return r.fail("'=' expected after attribute " + name);
        r.pos++;
        skip_space(r);
        if (!read_quoted(r, value))
            return false;
        // A repeated name is kept as a further entry; xml_attribute then finds the earlier one.
        element.attributes.emplace_back(std::move(name), std::move(value));
    }
}

std::string trimmed(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && is_space(s[b]))
        b++;
    while (e > b && is_space(s[e - 1]))
        e--;
    return std::string(s.substr(b, e - b));
}

// Declared ahead because read_content and read_element call each other.
bool read_element(Reader &r, Xml_element &element, int depth);

// Content of an element up to and including its end tag.
bool read_content(Reader &r, Xml_element &element, int depth)
{
    for (;;) {
        size_t lt = r.text.find('<', r.pos);
        if (lt == std::string_view::npos) {
            r.pos = r.text.size();
            return r.fail("missing end tag </" + element.name + ">");
        }
        // Each run of text is trimmed by itself and joined without a blank: <a>one <b/> two</a>
        // gives "onetwo".
        element.text += trimmed(r.text.substr(r.pos, lt - r.pos));
        r.pos = lt;
        if (r.text.substr(r.pos, 2) == "</") {
            r.pos += 2;
            std::string name;
            if (!read_name(r, name))
                return false;
            if (name != element.name)
                return r.fail("end tag </" + name + "> does not match <" + element.name + ">");
            skip_space(r);
            if (r.peek() != '>')
                return r.fail("'>' expected");
            r.pos++;
            return true;
        }
        element.children.emplace_back();
        // The reference stays valid during the call, since the nested call adds to the child's own
        // vectors and not to this one.
        if (!read_element(r, element.children.back(), depth + 1))
            return false;
    }
}

bool read_element(Reader &r, Xml_element &element, int depth)
{
    // The root has depth 0, so 33 levels are read and the 34th is refused.
    if (depth > max_depth)
        return r.fail("elements nested too deeply");
    if (r.peek() != '<')
        return r.fail("'<' expected");
    r.pos++;
    // '!' is not a name character, so comments and CDATA sections fail here.
    if (!read_name(r, element.name))
        return false;
    bool empty = false;
    if (!read_attributes(r, element, empty))
        return false;
    return empty || read_content(r, element, depth);
}

void skip_prolog(Reader &r)
{
    skip_space(r);
    if (r.text.substr(r.pos, 2) == "<?") {
        size_t end = r.text.find("?>", r.pos);
        // An unfinished prolog uses up the whole text, which xml_parse then reports as an empty
        // command.
        r.pos = end == std::string_view::npos ? r.text.size() : end + 2;
    }
    skip_space(r);
}

}  // namespace

bool xml_parse(std::string_view text, Xml_element &root, std::string &error)
{
    Reader r{text, 0, {}};
    // Clears what an earlier parse left in root. After a failure root may hold the part read so
    // far.
    root = Xml_element{};
    skip_prolog(r);
    if (r.at_end()) {
        error = "empty command";
        return false;
    }
    if (!read_element(r, root, 0)) {
        error = r.error;
        return false;
    }
    skip_space(r);
    if (!r.at_end()) {
        error = "text after the command element at offset " + std::to_string(r.pos);
        return false;
    }
    return true;
}

const std::string *xml_attribute(const Xml_element &element, std::string_view name)
{
    // The pointer leads into the element, so it must not be used once the element is changed or
    // destroyed.
    for (const auto &[key, value] : element.attributes)
        if (key == name)
            return &value;
    return nullptr;
}

const Xml_element *xml_child(const Xml_element &element, std::string_view name)
{
    for (const auto &child : element.children)
        if (child.name == name)
            return &child;
    return nullptr;
}

bool xml_value_writable(std::string_view value)
{
    return value.find('\'') == std::string_view::npos || value.find('"') == std::string_view::npos;
}

std::string xml_attr(std::string_view name, std::string_view value)
{
    char quote = value.find('\'') == std::string_view::npos ? '\'' : '"';
    std::string out;
    out.reserve(name.size() + value.size() + 4);
    out += ' ';
    out += name;
    out += '=';
    out += quote;
    // Matters when the value holds both kinds of quote: it is then put in double quotes, and each
    // double quote inside becomes '?'. Callers that must not lose characters ask
    // xml_value_writable first.
    for (char c : value)
        out += c == quote ? '?' : c;
    out += quote;
    return out;
}

std::string xml_safe_text(std::string_view text)
{
    std::string out(text);
    for (char &c : out)
        if (c == '<' || c == '>')
            c = '?';
    return out;
}
