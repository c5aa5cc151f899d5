// SPDX-License-Identifier: BSD-2-Clause
// The scanner: turns one answer body into a flat array of tokens ending with TOK_END.
// It knows tags, attributes with quoted values and character data; everything else
// (entities, comments, CDATA) is scanned like any other characters.

#define VEXA_SOURCE_FILE "vexa_client_xml_parse"
#include "vexa_internal.h"

#include <cstdlib>
#include <cstring>

static const char tag_white_space[] = " \n\r\t";
static const char text_white_space[] = "\r\n\t ";
static const char name_enders[] = " =\r\n/><";

void add_token(Token_array *array, Token_type type, char *payload)
{
    if (array->count == array->room) {
        array->room = array->room == 0 ? 5 : 2 * array->room;
        array->tokens = static_cast<Token *>(
            checked_realloc(array->tokens, sizeof(Token) * static_cast<size_t>(array->room)));
    }
    array->tokens[array->count].type = type;
    array->tokens[array->count].payload = payload;
    array->count++;
}

char *copy_to_new_add_null(const char *text, size_t length)
{
    char *copy = static_cast<char *>(checked_malloc(length + 1));
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

int scan_name(const char *text, Token *token)
{
    size_t length = strcspn(text, name_enders);
    token->type = TOK_NAME;
    token->payload = copy_to_new_add_null(text, length);
    return static_cast<int>(length);
}

// Returns the length of the value, without its quotes.
int scan_string(const char *text, Token *token, char quote)
{
    const char *endptr = strchr(text, quote);
    vexa_assert(endptr);
    size_t length = static_cast<size_t>(endptr - text);
    token->type = TOK_STRING;
    token->payload = copy_to_new_add_null(text, length);
    return static_cast<int>(length);
}

// Character data up to the next '<'; a run of white space only adds no token.
static const char *scan_outside_tag(const char *text, Token_array *array)
{
    size_t length = strcspn(text, "<");
    if (strspn(text, text_white_space) < length)
        add_token(array, TOK_TEXT, copy_to_new_add_null(text, length));
    return text + length;
}

// One token inside a tag; sets *inside to 0 at the tag's '>'.
static const char *scan_inside_tag(const char *text, Token_array *array, int *inside)
{
    Token token;
    switch (*text) {
    case '"':
    case '\'': {
        int length = scan_string(text + 1, &token, *text);
        add_token(array, token.type, token.payload);
        return text + 1 + length + 1;
    }
    case '>':
        add_token(array, TOK_CLOSE, nullptr);
        *inside = 0;
        return text + 1;
    case '=': add_token(array, TOK_EQUAL, nullptr); return text + 1;
    case '/': add_token(array, TOK_SLASH, nullptr); return text + 1;
    case '<':
        // A '<' cannot start a name; it becomes a name of its own, which the parser
        // refuses, so that scanning always moves on.
        add_token(array, TOK_NAME, copy_to_new_add_null(text, 1));
        return text + 1;
    default: {
        int length = scan_name(text, &token);
        add_token(array, token.type, token.payload);
        return text + length;
    }
    }
}

int vexa_scan(const char *text, Token **tokens_out)
{
    Token_array array = {nullptr, 0, 0};
    int inside = 0;
    for (;;) {
        if (inside)
            text += strspn(text, tag_white_space);
        if (*text == '\0')
            break;
        if (inside) {
            text = scan_inside_tag(text, &array, &inside);
        } else if (*text == '<') {
            add_token(&array, TOK_OPEN, nullptr);
            inside = 1;
            text++;
        } else {
            text = scan_outside_tag(text, &array);
        }
    }
    add_token(&array, TOK_END, nullptr);
    *tokens_out = array.tokens;
    return 0;
}

void vexa_free_tokens(Token *tokens)
{
    for (Token *current = tokens;; current++) {
        if (current->type == TOK_NAME || current->type == TOK_STRING || current->type == TOK_TEXT)
            free(current->payload);
        else
            vexa_assert(current->payload == 0);
        if (current->type == TOK_END)
            break;
    }
    free(tokens);
}
