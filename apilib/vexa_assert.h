// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// The suite's assertion: part of the contract, enabled in every build. A failed check
// reports its text, the source-file name and the line on the error stream (or to the
// error sink, when one is set: vexa_set_error_sink) and aborts.
//
// Every source file that checks invariants names itself before using it, e.g.
//   #define VEXA_SOURCE_FILE "vexa_apilib"

[[noreturn]] void vexa_assert_fail(const char *check, const char *source_file, int line);

#define vexa_assert(check) \
    ((check) ? (void)0 : vexa_assert_fail(#check, VEXA_SOURCE_FILE, __LINE__))
