// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Fuzz build only (fuzz/): the fuzz targets turn the program's defined stops (a failed
// assertion, die, a usage text) into an exception they catch, and follow the blocks
// checked_malloc/checked_realloc allocate so that they can release those of a stopped
// call. Normal builds never define VEXA_FUZZ_HOOKS, and these are then no-ops.

#ifdef VEXA_FUZZ_HOOKS
[[noreturn]] void fuzz_assertion_stop(void);
void fuzz_block_allocated(void *block);
#define FUZZ_STOP() fuzz_assertion_stop()
#define FUZZ_BLOCK_ALLOCATED(block) fuzz_block_allocated(block)
#else
#define FUZZ_STOP() ((void)0)
#define FUZZ_BLOCK_ALLOCATED(block) ((void)0)
#endif
