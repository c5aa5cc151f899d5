// SPDX-License-Identifier: BSD-2-Clause
#pragma once
// Number reading with the rules of scanf's "%d": leading white space, an optional
// sign, then digits; whatever follows is left for the caller. Values beyond the
// range of int are clamped (scanf's behaviour there is undefined).

// Reads a number at *text and advances *text past it. Returns 1 if one was read.
int scan_int(const char **text, int *value);

// Reads `prefix` literally and then a number, like sscanf(text, "<prefix>%d").
// Returns 1 if the number was read.
int scan_prefixed_int(const char *text, const char *prefix, int *value);
