// SPDX-License-Identifier: BSD-2-Clause
// Wireshark's capture filter: the unit can drop MTP-2 FISUs before they are sent
// ("not fisu", as the Remove all FISUs option); it filters nothing else, so every other
// filter is refused, at Wireshark's check before the capture and at the capture's
// start.

#define VEXA_SOURCE_FILE "vexa-extcap"
#include "extcap.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char FISU_FILTER[] = "not fisu";
constexpr const char TAKEN[] = "vexa-extcap takes only the capture filter \"not fisu\" (the "
                               "unit drops MTP-2 FISUs): use a display filter for anything else";

// 1 when `filter` is `words`, the blanks between its words of any length.
int same_words(const char *filter, const char *words)
{
    const char *blanks = " \t\r\n";
    for (;;) {
        filter += strspn(filter, blanks);
        words += strspn(words, " ");
        size_t a = strcspn(filter, blanks);
        size_t b = strcspn(words, " ");
        if (a != b || strncmp(filter, words, a) != 0)
            return 0;
        if (a == 0)
            return 1;
        filter += a;
        words += b;
    }
}

}  // namespace

int read_capture_filter(const char *filter, int *drop_fisu)
{
    if (filter == nullptr || same_words(filter, ""))
        return 1;
    if (same_words(filter, FISU_FILTER)) {
        *drop_fisu = 1;
        return 1;
    }
    return 0;
}

void check_capture_filter(const char *filter)
{
    int drop_fisu = 0;
    if (!read_capture_filter(filter, &drop_fisu))
        printf("%s\n", TAKEN);
}

void refuse_capture_filter(const char *filter)
{
    char message[400];
    snprintf(message, sizeof message, "Capture filter \"%.100s\" refused: %s. Abort.", filter,
             TAKEN);
    die(message);
}
