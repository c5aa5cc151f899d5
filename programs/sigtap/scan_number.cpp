// SPDX-License-Identifier: BSD-2-Clause
#include "scan_number.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

int scan_int(const char **text, int *value)
{
    const char *p = *text;
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
    const char *digits = p + ((*p == '+' || *p == '-') ? 1 : 0);
    if (!isdigit(static_cast<unsigned char>(*digits)))
        return 0;
    char *end;
    long n = strtol(p, &end, 10);
    *value = n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
    *text = end;
    return 1;
}

int scan_prefixed_int(const char *text, const char *prefix, int *value)
{
    size_t n = strlen(prefix);
    if (strncmp(text, prefix, n) != 0)
        return 0;
    text += n;
    return scan_int(&text, value);
}
