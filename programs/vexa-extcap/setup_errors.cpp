// The set-up's messages as Wireshark shows them: while the capture is set up, the
// unit's answers are echoed into a held error stream; if the set-up fails, Wireshark
// is shown the unit's last answer (its refusal) and the message, not the answers that
// went before.

#define VEXA_SOURCE_FILE "vexa-extcap"
#include "extcap.h"

#include "platform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

static int holding_setup_errors;   // 1 while the error stream is held

static int is_answer(const char *line)
{
    return strncmp(line, "VEXA response: ", 15) == 0;
}

static const char *next_line(const char *line)
{
    const char *end = strchr(line, '\n');
    return end ? end + 1 : line + strlen(line);
}

static void show_setup_errors(void)
{
    if (!holding_setup_errors)
        return;
    holding_setup_errors = 0;
    static char text[20000];
    platform_release_stderr(text, sizeof text);
    const char *last_answer = nullptr;
    for (const char *line = text; *line != '\0'; line = next_line(line))
        if (is_answer(line))
            last_answer = line;
    for (const char *line = text; *line != '\0'; line = next_line(line))
        if (!is_answer(line) || line == last_answer)
            fwrite(line, 1, static_cast<size_t>(next_line(line) - line), stderr);
    fflush(stderr);
}

void hold_setup_errors(VEXA_api *api)
{
    if (platform_hold_stderr() != 0)
        return;
    holding_setup_errors = 1;
    atexit(show_setup_errors);   // die ends the program through exit
    api->print_responses = 1;
}

void drop_setup_errors(VEXA_api *api)
{
    api->print_responses = 0;
    char discarded[1];
    if (holding_setup_errors)
        platform_release_stderr(discarded, sizeof discarded);
    holding_setup_errors = 0;
}
