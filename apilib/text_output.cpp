// SPDX-License-Identifier: BSD-2-Clause
// What the programs print: each text put together whole and handed to its stream in
// one write, so that the lines of two programs on one terminal never mix; text that
// came from the unit shown so that it cannot drive the user's terminal.

#define VEXA_SOURCE_FILE "vexa_apilib"
#include "platform.h"
#include "progress.h"
#include "vexa_internal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void text_start(Text_out *out)
{
    out->room = 256;
    out->text = static_cast<char *>(checked_malloc(out->room));
    out->text[0] = '\0';
    out->length = 0;
}

void text_add_args(Text_out *out, const char *format, va_list args)
{
    va_list measure;
    va_copy(measure, args);
    int needed = vsnprintf(out->text + out->length, out->room - out->length, format, measure);
    va_end(measure);
    if (needed < 0)
        return;  // nothing added: the stream gets the rest of the text
    size_t total = out->length + static_cast<size_t>(needed);
    if (total >= out->room) {
        while (out->room <= total)
            out->room *= 2;
        out->text = static_cast<char *>(checked_realloc(out->text, out->room));
        vsnprintf(out->text + out->length, out->room - out->length, format, args);
    }
    out->length = total;
}

void text_add(Text_out *out, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    text_add_args(out, format, args);
    va_end(args);
}

int is_shown_as_itself(const char *text, size_t length, size_t i)
{
    unsigned char byte = static_cast<unsigned char>(text[i]);
    if ((byte >= 0x20 && byte <= 0x7E) || byte == '\t' || byte == '\n')
        return 1;
    // CR LF is a line end, as a unit's log may end its lines.
    return byte == '\r' && i + 1 < length && text[i + 1] == '\n';
}

static void show_safely(char *text, size_t length)
{
    for (size_t i = 0; i < length; i++)
        if (!is_shown_as_itself(text, length, i))
            text[i] = '.';
}

void text_show_safely(Text_out *out)
{
    show_safely(out->text, out->length);
}

void vexa_show_safely(char *text)
{
    show_safely(text, strlen(text));
}

void text_write(Text_out *out, FILE *stream)
{
    progress_write_text(stream, out->text, out->length);
    free(out->text);
    out->text = nullptr;
    out->length = 0;
    out->room = 0;
}

void vexa_vprint(FILE *stream, const char *format, va_list args)
{
    Text_out out;
    text_start(&out);
    text_add_args(&out, format, args);
    text_write(&out, stream);
}

void vexa_print(FILE *stream, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vexa_vprint(stream, format, args);
    va_end(args);
}

void vexa_print_unit_text(FILE *stream, const char *format, ...)
{
    Text_out out;
    text_start(&out);
    va_list args;
    va_start(args, format);
    text_add_args(&out, format, args);
    va_end(args);
    text_show_safely(&out);
    text_write(&out, stream);
}
