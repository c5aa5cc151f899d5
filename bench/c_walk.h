/* SPDX-License-Identifier: BSD-2-Clause */
#pragma once
/* The reference walk of sigtap's benchmark, in plain C: the floor (plain_copy --fat) is
   checked against it in the same run. */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Walks the whole stream records (2-byte big-endian length, then the unit) at the
   start of buf[0..size), at most `most` of them; adds up sizes[length] of each into
   *fat_bytes and counts them into *units. Returns the bytes walked. */
size_t c_walk(const unsigned char *buf, size_t size, const unsigned *sizes, long long most,
              long long *units, size_t *fat_bytes);

#ifdef __cplusplus
}
#endif
