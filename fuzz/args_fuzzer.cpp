// SPDX-License-Identifier: BSD-2-Clause
// Fuzz target for sigtap's command line: the input is split at NUL bytes into the
// arguments after the program name and given to process_arguments. A usage text or a
// refusal (die) is the defined answer to a wrong command line (stops.h).
#include "options.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/stops.h"

constexpr size_t max_arguments = 64;
constexpr size_t max_input = 4096;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_stops_init();
    return 0;
}

// Each argument in a block of exactly its own size, so that a read past its end is caught.
static std::vector<char *> split_arguments(const uint8_t *data, size_t size)
{
    std::vector<char *> argv{strdup("sigtap")};
    size_t start = 0;
    for (size_t i = 0; i <= size && argv.size() <= max_arguments; i++) {
        if (i < size && data[i] != '\0')
            continue;
        char *argument = static_cast<char *>(malloc(i - start + 1));
        memcpy(argument, data + start, i - start);
        argument[i - start] = '\0';
        argv.push_back(argument);
        start = i + 1;
    }
    return argv;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > max_input)
        return 0;
    std::vector<char *> argv = split_arguments(data, size);
    int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);  // as the system passes them
    fuzz_run([&] { process_arguments(argv.data(), argc, &options); });
    for (char *argument : argv)
        free(argument);
    return 0;
}
