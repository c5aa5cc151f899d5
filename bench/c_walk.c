/* SPDX-License-Identifier: BSD-2-Clause */
/* The compact loop any C programmer would write for the walk: one pass, one length
   load, one bounds test and one table look-up per unit. */

#include "c_walk.h"

size_t c_walk(const unsigned char *buf, size_t size, const unsigned *sizes, long long most,
              long long *units, size_t *fat_bytes)
{
    size_t at = 0, fat = 0;
    long long n = 0;
    for (; n < most && at + 2 <= size; n++) {
        size_t length = (size_t)buf[at] << 8 | buf[at + 1];
        if (at + 2 + length > size)
            break;
        fat += sizes[length];
        at += 2 + length;
    }
    *units = n;
    *fat_bytes = fat;
    return at;
}
