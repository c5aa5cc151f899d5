// SPDX-License-Identifier: BSD-2-Clause
// Diagnostic printing of response trees and token arrays on the error stream: one
// fixed line per node type; only event, state and resource print their children.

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

void print_attributes(VEXA_resp *node)
{
    for (int i = 0; i < node->n_attributes; i++)
        fprintf(stderr, "%s=%s ", or_empty(node->attributes[i].key),
                or_empty(node->attributes[i].value));
    fprintf(stderr, "\n");
}

void print_children(VEXA_resp *node)
{
    for (int i = 0; i < node->n_children; i++)
        vexa_print_tree(&node->children[i]);
}

static void print_text(VEXA_resp *node)
{
    if (node->text)
        fprintf(stderr, "[%s]\n", node->text);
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
static int print_special(VEXA_resp *resp)
{
    switch (resp->type) {
    case VEXA_RESP_EBS: fprintf(stderr, "ebs message printing NYI\n"); return 1;
    case VEXA_RESP_EVENT:
        fprintf(stderr, "event: ");
        print_children(resp);
        return 1;
    case VEXA_RESP_JOB:
        fprintf(stderr, "job, %d attrs, id=%s\n", resp->n_attributes, first_value(resp));
        return 1;
    case VEXA_RESP_OK: fprintf(stderr, "ok\n"); return 1;
    case VEXA_RESP_RESOURCE:
        fprintf(stderr, "  resource: %s", first_value(resp));
        print_children(resp);
        fprintf(stderr, "\n");
        return 1;
    case VEXA_RESP_STATE:
        fprintf(stderr, "state: ");
        print_children(resp);
        fprintf(stderr, "\n");
        return 1;
    default: return 0;
    }
}

void vexa_print_tree(VEXA_resp *resp)
{
    vexa_assert(resp);
    if (print_special(resp))
        return;
    const char *prefix = attribute_line_prefix(resp->type);
    if (prefix == nullptr) {
        fprintf(stderr, "default, type=%d\n", static_cast<int>(resp->type));
        vexa_assert(!"encountered an <event> which we don't know how to handle");
        return;
    }
    fprintf(stderr, "%s", prefix);
    print_attributes(resp);
    if (resp->type == VEXA_RESP_ALERT || resp->type == VEXA_RESP_ERROR ||
        resp->type == VEXA_RESP_INFO)
        print_text(resp);
    if (resp->type == VEXA_RESP_ERROR)
        fprintf(stderr, "\n");
}

void print_tokens(Token *tokens)
{
    for (Token *token = tokens; token->type != TOK_END; token++) {
        switch (token->type) {
        case TOK_OPEN: fprintf(stderr, "<"); break;
        case TOK_CLOSE: fprintf(stderr, ">"); break;
        case TOK_EQUAL: fprintf(stderr, "="); break;
        case TOK_SLASH: fprintf(stderr, "/"); break;
        case TOK_NAME: fprintf(stderr, "(%s)", or_empty(token->payload)); break;
        case TOK_STRING: fprintf(stderr, "*%s*", or_empty(token->payload)); break;
        case TOK_TEXT: fprintf(stderr, "[%s]", or_empty(token->payload)); break;
        default: vexa_assert(!"attempted to print a token which doesn't exist");
        }
    }
    fprintf(stderr, ".\n");
}
