// SPDX-License-Identifier: BSD-2-Clause
// The fuzz targets' stops and block bookkeeping (see stops.h).
//
// The live blocks of checked_malloc/checked_realloc are known from their allocation
// notices and the sanitizer's free hook. A stopped call abandons some of them (a
// token array, a partial tree, a message buffer); they are released after the stop.
#include "stops.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The sanitizer runtime's hooks on every allocation and release (clang's and gcc's).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*on_malloc)(const volatile void *,
                                                                           size_t),
                                                         void (*on_free)(const volatile void *));

[[noreturn]] void fuzz_assertion_stop(void)
{
    throw Fuzz_stop{};
}

// The live blocks of checked_malloc/checked_realloc: an open-addressing set of
// pointers with linear probing; deletion shifts later entries back, so no tombstones.
constexpr size_t table_bits = 16;
constexpr size_t table_size = size_t{1} << table_bits;
static const void *live_blocks[table_size];
static size_t live_count;
static bool releasing;
// Every block entered into the set during the current input, so that releasing and
// forgetting cost the input's allocations rather than a walk over the whole table.
static const void *logged_blocks[table_size];
static size_t logged_count;

static size_t slot_of(const void *block)
{
    uint64_t key = reinterpret_cast<uintptr_t>(block) >> 4;
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - table_bits));
}

void fuzz_block_allocated(void *block)
{
    size_t slot = slot_of(block);
    while (live_blocks[slot] != nullptr) {
        if (live_blocks[slot] == block)
            return;
        slot = (slot + 1) & (table_size - 1);
    }
    if (live_count + 1 >= table_size / 2) {
        fprintf(stderr, "fuzz: too many live blocks\n");
        abort();
    }
    live_blocks[slot] = block;
    live_count++;
    if (logged_count == table_size) {
        fprintf(stderr, "fuzz: too many blocks in one input\n");
        abort();
    }
    logged_blocks[logged_count++] = block;
}

// Removes `block` from the set; false if it was not in it.
static bool forget_block(const void *block)
{
    size_t slot = slot_of(block);
    while (live_blocks[slot] != block) {
        if (live_blocks[slot] == nullptr)
            return false;
        slot = (slot + 1) & (table_size - 1);
    }
    live_blocks[slot] = nullptr;
    live_count--;
    // Move back every later entry of the run that the gap would cut off from its slot.
    for (size_t next = (slot + 1) & (table_size - 1); live_blocks[next] != nullptr;
         next = (next + 1) & (table_size - 1)) {
        size_t home = slot_of(live_blocks[next]);
        bool between = slot <= next ? (slot < home && home <= next) : (slot < home || home <= next);
        if (between)
            continue;
        live_blocks[slot] = live_blocks[next];
        live_blocks[next] = nullptr;
        slot = next;
    }
    return true;
}

static void on_malloc(const volatile void *, size_t) {}

static void on_free(const volatile void *block)
{
    if (!releasing && live_count > 0 && block != nullptr)
        forget_block(const_cast<const void *>(block));
}

// A logged block may have been freed (and its address reused) since; only those still
// in the set are freed, each once.
void fuzz_release_abandoned_blocks()
{
    releasing = true;
    for (size_t i = 0; i < logged_count; i++)
        if (forget_block(logged_blocks[i]))
            free(const_cast<void *>(logged_blocks[i]));
    logged_count = 0;
    releasing = false;
}

void fuzz_forget_blocks()
{
    for (size_t i = 0; i < logged_count && live_count > 0; i++)
        forget_block(logged_blocks[i]);
    logged_count = 0;
}

void fuzz_stops_init()
{
    if (!__sanitizer_install_malloc_and_free_hooks(on_malloc, on_free)) {
        fprintf(stderr, "fuzz: cannot install the free hook\n");
        abort();
    }
}
