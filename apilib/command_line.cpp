// SPDX-License-Identifier: BSD-2-Clause
// The options that lead a program's command line: the arguments that start with '-',
// up to the first operand.

#define VEXA_SOURCE_FILE "vexa_apilib"
#include "vexa_api.h"

#include <string_view>

static const VEXA_option *find_option(char letter, const VEXA_option *options, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (options[i].letter == letter)
            return &options[i];
    return nullptr;
}

// The letters of one option argument that name options. With only the first letter
// counting, "-" yields its terminating '\0', which names no option.
static std::string_view counted_letters(const char *argument, VEXA_option_letters letters)
{
    if (letters == VEXA_EVERY_LETTER)
        return std::string_view(argument + 1);
    return std::string_view(argument + 1, 1);
}

int vexa_read_options(int argc, char **argv, const VEXA_option *options, size_t count,
                      VEXA_option_letters letters)
{
    int next = 1;
    while (next < argc && argv[next][0] == '-') {
        const char *argument = argv[next++];
        for (char letter : counted_letters(argument, letters)) {
            const VEXA_option *option = find_option(letter, options, count);
            if (option == nullptr)
                return -1;
            if (option->kind == VEXA_FLAG) {
                *option->value = 1;
                continue;
            }
            if (next >= argc)
                return -1;
            *option->value = checked_atoi(argv[next++]);
        }
    }
    return next;
}
