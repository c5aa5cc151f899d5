// SPDX-License-Identifier: BSD-2-Clause
// The parser: walks a token array with fixed look-ahead and builds a VEXA_resp tree,
// one node per element. Malformed bodies and tags outside the table stop the program.

#define VEXA_SOURCE_FILE "vexa_client_xml_parse"
#include "vexa_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The tag table, in the order of VEXA_resp_type.
// clang-format off
static const char *const tag_names[] = {
    "alarm",          "alert",        "atm_message",     "attribute",     "backup",
    "controller",     "ebs",          "error",           "event",         "fatality",
    "fault",          "f_relay_message", "info",         "job",           "l1_message",
    "l2_alarm",       "l2_socket_alert", "lapd_message", "lapd_monitor",  "level",
    "message_ended",  "mtp2_message", "mtp2_monitor",    "ok",            "pcm_source",
    "resource",       "sdh_message",  "sfp_message",     "slip",          "state",
    "sync_message",   "tone",
};
// clang-format on
static_assert(sizeof tag_names / sizeof tag_names[0] == VEXA_RESP_TONE + 1);

VEXA_resp_type name_to_token_type(const char *tag)
{
    for (int type = VEXA_RESP_ALARM; type <= VEXA_RESP_TONE; type++)
        if (strcmp(tag, tag_names[type]) == 0)
            return static_cast<VEXA_resp_type>(type);
    vexa_print_unit_text(stderr, "don't know what this is: %s\n", tag);
    vexa_assert(!"unknown tag");
    return VEXA_RESP_ERROR;
}

void new_resp(VEXA_resp *node, VEXA_resp_type type)
{
    *node = VEXA_resp{};
    node->type = type;
}

// Room grows 0, 3, 9, 21. Growing may move the array, so a pointer to an earlier child of the same
// parent must not be used after this call.
VEXA_resp *resp_add_child(VEXA_resp *parent, VEXA_resp_type type)
{
    if (parent->n_children == parent->max_children) {
        parent->max_children = 2 * parent->max_children + 3;
        parent->children = static_cast<VEXA_resp *>(checked_realloc(
            parent->children, sizeof(VEXA_resp) * static_cast<size_t>(parent->max_children)));
    }
    VEXA_resp *child = &parent->children[parent->n_children++];
    new_resp(child, type);
    return child;
}

// The node takes over both strings without copying them, and free_resp releases them later. Room
// grows 0, 2, 6, 14.
void resp_add_attribute(VEXA_resp *node, char *key, char *value)
{
    if (node->n_attributes == node->max_attributes) {
        node->max_attributes = 2 * node->max_attributes + 2;
        node->attributes = static_cast<VEXA_attribute *>(checked_realloc(
            node->attributes, sizeof(VEXA_attribute) * static_cast<size_t>(node->max_attributes)));
    }
    node->attributes[node->n_attributes].key = key;
    node->attributes[node->n_attributes].value = value;
    node->n_attributes++;
}

// Releases what the node holds but not the node itself, because a child is a slot in its parent's
// array and has no allocation of its own.
void free_resp(VEXA_resp *node)
{
    for (int i = 0; i < node->n_attributes; i++) {
        free(node->attributes[i].key);
        free(node->attributes[i].value);
    }
    free(node->attributes);
    for (int i = 0; i < node->n_children; i++)
        free_resp(&node->children[i]);
    free(node->children);
    free(node->text);
}

void vexa_free_resp(VEXA_resp *tree)
{
    if (tree == nullptr) {
        fprintf(stderr, "warning: ignoring attempt to free a null resp\n");
        return;
    }
    free_resp(tree);
    free(tree);
}

// The node's own first attribute named `key` (exact comparison), or null.
static VEXA_attribute *find_attribute(VEXA_resp *resp, const char *key)
{
    vexa_assert(resp);
    vexa_assert(key);
    for (int i = 0; i < resp->n_attributes; i++)
        if (strcmp(resp->attributes[i].key, key) == 0)
            return &resp->attributes[i];
    return nullptr;
}

// The returned string still belongs to the tree and dies with it.
char *vexa_attribute_value(VEXA_resp *resp, const char *key)
{
    VEXA_attribute *attribute = find_attribute(resp, key);
    return attribute ? attribute->value : nullptr;
}

// Hands the string to the caller, who must free it. The attribute stays in the list with a null
// value, so the tree can still be freed, and a second call for the same key returns null as if the
// key were missing.
char *vexa_attribute_value_and_clear(VEXA_resp *resp, const char *key)
{
    VEXA_attribute *attribute = find_attribute(resp, key);
    if (attribute == nullptr)
        return nullptr;
    char *value = attribute->value;
    attribute->value = nullptr;
    return value;
}

// Tells whether the next count tokens all come before the end token. The scan stops at that token,
// so asking near the end never reads past it.
int can_lookahead(Token *tokens, int count)
{
    for (int i = 0; i < count; i++)
        if (tokens[i].type == TOK_END)
            return 0;
    return 1;
}

Token *parse_inside_tag(Token *tokens, char **text_out)
{
    Token *token = tokens;
    if (token->type != TOK_TEXT) {
        *text_out = nullptr;
        return tokens;
    }
    vexa_assert(token->payload);
    *text_out = token->payload;
    // The text now belongs to the caller; clearing the token keeps freeing the token array from
    // releasing it too.
    token->payload = nullptr;
    return tokens + 1;
}

// Moves key and value strings from the tokens into the node, three tokens per attribute. It stops
// on the closing bracket or slash without consuming it, since parse needs that token to tell a
// start tag from an empty element.
Token *attributes(Token *tokens, VEXA_resp *node)
{
    Token *token = tokens;
    for (;;) {
        if (token->type == TOK_CLOSE)
            return token;
        if (token->type == TOK_SLASH) {
            vexa_assert((token+1)->type == TOK_CLOSE);
            return token;
        }
        if (!can_lookahead(token, 3))
            return token;
        Token *name = token, *equal = token + 1, *string = token + 2;
        vexa_assert(name->type == TOK_NAME);
        vexa_assert(equal->type == TOK_EQUAL);
        vexa_assert(string->type == TOK_STRING);
        resp_add_attribute(node, name->payload, string->payload);
        name->payload = nullptr;
        string->payload = nullptr;
        token += 3;
    }
}

// Reads up to four tokens, so the caller must have checked that many with can_lookahead.
static int is_end_tag_of(Token *tokens, const char *name)
{
    return tokens[0].type == TOK_OPEN && tokens[1].type == TOK_SLASH &&
           tokens[2].type == TOK_NAME && strcmp(tokens[2].payload, name) == 0 &&
           tokens[3].type == TOK_CLOSE;
}

// Adds the elements found from tokens on to parent and returns the first token it did not use.
// Content is read by recursing with the new child as parent, later siblings by recursing with the
// same parent. For "<event><ok/></event>" the inner call adds ok, stops at "</event>" and returns
// it, and the outer level checks it against its own name.
Token *parse(Token *tokens, VEXA_resp *parent)
{
    if (!can_lookahead(tokens, 2))
        return tokens;
    Token *open = tokens, *name = tokens + 1;
    // An end tag belongs to the level that opened the element, so it is left for that level to
    // match.
    if (open->type == TOK_OPEN && name->type == TOK_SLASH)
        return tokens;
    // Neither an element nor an end tag: hand back the pair itself, which is neither an
    // end tag nor the end, so the level above always stops. Stepping over it could land
    // on an end tag or the end ("<ok><></ok>", "<ok/>x<") and let the body pass.
    if (open->type != TOK_OPEN || name->type != TOK_NAME)
        return tokens;

    // Only this level adds to `parent`, and only after `child` is complete, so the
    // pointer into parent's array stays valid while the content is read.
    VEXA_resp *child = resp_add_child(parent, name_to_token_type(name->payload));
    Token *position = attributes(tokens + 2, child);
    if (position->type == TOK_CLOSE) {
        // Text is taken only straight after the start tag, before any child element.
        position = parse_inside_tag(position + 1, &child->text);
        position = parse(position, child);
        if (!can_lookahead(position, 4))
            return position;
        // The tag name was never moved out of its token, so it is still there to compare after the
        // whole content has been read.
        if (!is_end_tag_of(position, name->payload))
            vexa_assert(!"parse ");
        return parse(position + 4, parent);
    }
    if (!can_lookahead(position, 2))
        return position;
    Token *slash = position, *close = position + 1;
    vexa_assert(slash->type == TOK_SLASH);
    vexa_assert(close->type == TOK_CLOSE);
    return parse(position + 2, parent);
}

VEXA_resp *vexa_parse(const char *body)
{
    VEXA_resp *resp = static_cast<VEXA_resp *>(checked_malloc(sizeof(VEXA_resp)));
    // A temporary root collects the top-level elements, so parse needs no special case for the
    // outermost one.
    new_resp(resp, VEXA_RESP_ERROR);
    Token *tokens;
    vexa_scan(body, &tokens);
    Token *end = parse(tokens, resp);
    // Tokens left over, such as an end tag without a start, stop the program here.
    vexa_assert(end->type == TOK_END);
    vexa_free_tokens(tokens);

    // A single top-level element replaces the temporary root. With none or several, the caller
    // gets the root itself, typed as an error, with the elements as its children: "<ok/><ok/>"
    // gives an error node with two ok children.
    if (resp->n_children == 1) {
        vexa_assert(resp->n_attributes == 0);
        VEXA_resp *children = resp->children;
        *resp = children[0];
        // Only the array is freed, not with free_resp, because the copied node now owns the
        // strings and lists that the slot pointed to.
        free(children);
    }
    return resp;
}
