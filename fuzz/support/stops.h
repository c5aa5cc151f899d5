// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// What the fuzz targets share: the program's defined stops (an assertion, die, the
// usage text) become an exception that the target catches, and the blocks a stopped
// call abandoned are released, so that only real faults remain: memory errors, leaks,
// hangs and undefined behaviour.
//
// The library and the program code of the fuzz build are compiled with
// VEXA_FUZZ_HOOKS, which calls the functions below at each stop and at each
// checked_malloc/checked_realloc.

#include <cstddef>

struct Fuzz_stop {};

// Starts following blocks and stops (once, from LLVMFuzzerInitialize).
void fuzz_stops_init();

// Runs one call; true when it returned, false when it stopped (its abandoned blocks
// are then released). Blocks left after a call that returned are real leaks.
template <typename Call>
bool fuzz_run(Call call)
{
    void fuzz_forget_blocks();
    void fuzz_release_abandoned_blocks();
    fuzz_forget_blocks();
    try {
        call();
        return true;
    } catch (const Fuzz_stop &) {
        fuzz_release_abandoned_blocks();
        return false;
    }
}
