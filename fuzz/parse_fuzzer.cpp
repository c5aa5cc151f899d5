// SPDX-License-Identifier: BSD-2-Clause
// Fuzz target for the answer parser: parse a body, print the tree, free it.
//
// A malformed body or a tag outside the table ends in an assertion stop, which is the
// parser's defined answer to such input; the blocks of a stopped parse are released
// (stops.h). A complete parse must free everything itself.
#include "vexa_api.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/stops.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_stops_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A body is one terminated text of at most MAX_COMMAND - 1 bytes.
    if (size > static_cast<size_t>(MAX_COMMAND - 1))
        return 0;
    // Exactly as long as the text, so that any read past its end is caught.
    char *body = static_cast<char *>(malloc(size + 1));
    memcpy(body, data, size);
    body[size] = '\0';

    VEXA_resp *tree = nullptr;
    if (fuzz_run([&] { tree = vexa_parse(body); })) {
        // A node type without a line stops the printer; the tree itself is whole.
        fuzz_run([&] { vexa_print_tree(tree); });
        vexa_free_resp(tree);
    }
    free(body);
    return 0;
}
