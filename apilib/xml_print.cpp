// SPDX-License-Identifier: BSD-2-Clause
// Diagnostic printing of response trees and token arrays on the error stream: one
// fixed line per node type; only event, state and resource print their children. A
// tree's printout is put together whole and written at once, shown safely (it is the
// unit's text).

#define VEXA_SOURCE_FILE "vexa_client_xml_parse"
#include "vexa_internal.h"

#include <cstdio>

// An attribute whose value was taken by vexa_attribute_value_and_clear (or a missing
// payload) prints as the empty text, never as a null pointer.
static const char *or_empty(const char *text)
{
    return text ? text : "";
}

// The first attribute's value, or the empty text for a node without attributes.
static const char *first_value(VEXA_resp *node)
{
    return node->n_attributes > 0 ? or_empty(node->attributes[0].value) : "";
}

static void add_attributes(Text_out *out, VEXA_resp *node)
{
    for (int i = 0; i < node->n_attributes; i++)
        text_add(out, "%s=%s ", or_empty(node->attributes[i].key),
                 or_empty(node->attributes[i].value));
    text_add(out, "\n");
}

static void add_children(Text_out *out, VEXA_resp *node)
{
    for (int i = 0; i < node->n_children; i++)
        add_tree(out, &node->children[i]);
}

static void add_text(Text_out *out, VEXA_resp *node)
{
    if (node->text)
        text_add(out, "[%s]\n", node->text);
}

// What was put together, on the error stream at once and shown safely.
static void write_safely(Text_out *out)
{
    text_show_safely(out);
    text_write(out, stderr);
}

void print_attributes(VEXA_resp *node)
{
    Text_out out;
    text_start(&out);
    add_attributes(&out, node);
    write_safely(&out);
}

void print_children(VEXA_resp *node)
{
    Text_out out;
    text_start(&out);
    add_children(&out, node);
    write_safely(&out);
}

// The prefix of the types printed as a prefix followed by the attribute line.
static const char *attribute_line_prefix(VEXA_resp_type type)
{
    switch (type) {
    case VEXA_RESP_ALARM: return "alarm: ";
    case VEXA_RESP_ALERT: return "alert: ";
    case VEXA_RESP_ATM_MESSAGE: return "atm_message: ";
    case VEXA_RESP_ATTRIBUTE: return "    attribute: ";
    case VEXA_RESP_CONTROLLER: return "    controller: ";
    case VEXA_RESP_ERROR: return "error: ";
    case VEXA_RESP_FATALITY: return "fatality: ";
    case VEXA_RESP_FAULT: return "fault: ";
    case VEXA_RESP_F_RELAY_MESSAGE: return "f_relay_message: ";
    case VEXA_RESP_INFO: return "info: ";
    case VEXA_RESP_L1_MESSAGE: return "l1 message: ";
    case VEXA_RESP_L2_ALARM: return "l2_alarm: ";
    case VEXA_RESP_L2_SOCKET_ALERT: return "l2_socket_alert: ";
    case VEXA_RESP_LAPD_MESSAGE: return "lapd_message: ";
    case VEXA_RESP_LEVEL: return "level: ";
    case VEXA_RESP_MESSAGE_ENDED: return "message ended:";
    case VEXA_RESP_MTP2_MESSAGE: return "mtp2_message: ";
    case VEXA_RESP_SDH_MESSAGE: return "sdh_message: ";
    case VEXA_RESP_SFP_MESSAGE: return "sfp_message: ";
    case VEXA_RESP_SLIP: return "slip: ";
    case VEXA_RESP_SYNC_MESSAGE: return "sync message: ";
    case VEXA_RESP_TONE: return "tone: ";
    default: return nullptr;
    }
}

// The node types with a line of their own layout; 0 for any other type.
static int add_special(Text_out *out, VEXA_resp *resp)
{
    switch (resp->type) {
    case VEXA_RESP_EBS: text_add(out, "ebs message printing NYI\n"); return 1;
    case VEXA_RESP_EVENT:
        text_add(out, "event: ");
        add_children(out, resp);
        return 1;
    case VEXA_RESP_JOB:
        text_add(out, "job, %d attrs, id=%s\n", resp->n_attributes, first_value(resp));
        return 1;
    case VEXA_RESP_OK: text_add(out, "ok\n"); return 1;
    case VEXA_RESP_RESOURCE:
        text_add(out, "  resource: %s", first_value(resp));
        add_children(out, resp);
        text_add(out, "\n");
        return 1;
    case VEXA_RESP_STATE:
        text_add(out, "state: ");
        add_children(out, resp);
        text_add(out, "\n");
        return 1;
    default: return 0;
    }
}

void add_tree(Text_out *out, VEXA_resp *resp)
{
    vexa_assert(resp);
    if (add_special(out, resp))
        return;
    const char *prefix = attribute_line_prefix(resp->type);
    if (prefix == nullptr) {
        text_add(out, "default, type=%d\n", static_cast<int>(resp->type));
        write_safely(out);  // what was put together shows before the stop
        vexa_assert(!"encountered an <event> which we don't know how to handle");
        return;
    }
    text_add(out, "%s", prefix);
    add_attributes(out, resp);
    if (resp->type == VEXA_RESP_ALERT || resp->type == VEXA_RESP_ERROR ||
        resp->type == VEXA_RESP_INFO)
        add_text(out, resp);
    if (resp->type == VEXA_RESP_ERROR)
        text_add(out, "\n");
}

void vexa_print_tree(VEXA_resp *resp)
{
    vexa_assert(resp);
    Text_out out;
    text_start(&out);
    add_tree(&out, resp);
    write_safely(&out);
}

void print_tokens(Token *tokens)
{
    Text_out out;
    text_start(&out);
    for (Token *token = tokens; token->type != TOK_END; token++) {
        switch (token->type) {
        case TOK_OPEN: text_add(&out, "<"); break;
        case TOK_CLOSE: text_add(&out, ">"); break;
        case TOK_EQUAL: text_add(&out, "="); break;
        case TOK_SLASH: text_add(&out, "/"); break;
        case TOK_NAME: text_add(&out, "(%s)", or_empty(token->payload)); break;
        case TOK_STRING: text_add(&out, "*%s*", or_empty(token->payload)); break;
        case TOK_TEXT: text_add(&out, "[%s]", or_empty(token->payload)); break;
        default:
            write_safely(&out);  // what was put together shows before the stop
            vexa_assert(!"attempted to print a token which doesn't exist");
        }
    }
    text_add(&out, ".\n");
    write_safely(&out);
}
