#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Keeps literal tokens of the manual pages whole: puts groff's \\% (no hyphenation) in
front of every word that a reader must be able to type as printed.

    scripts/man-literals.py [PAGE...]    (default: every page in man/)

Guarded are the words of the font macros (.B, .I, .BR, ...: options, program names,
arguments, cross references) and, in running text, every word that holds an escape
(\\f, \\e), starts with an option's minus, or holds / _ = @ | < >, a dot or colon
inside it, or a section number (sigtap(1)). The NAME section (read by whatis and
lexgrog) and no-fill blocks (examples, never filled) are left as they are. Running it
again changes nothing. tests/e2e/test_manpages.py renders every page at every width to
check the result.
"""

import glob
import os
import re
import sys

FONT_MACROS = {".B", ".I", ".BR", ".RB", ".IR", ".RI", ".BI", ".IB"}
LITERAL = re.compile(r"\\f|^[(\"']*\\-|\\e|[/_=@|<>]|\w[.:]\w|\w\(\d\)")
GUARD = "\\%"


def split_arguments(rest):
    """A macro line's arguments, quoted ones with their quotes."""
    arguments, i = [], 0
    while i < len(rest):
        if rest[i] == " ":
            i += 1
        elif rest[i] == '"':
            end = rest.find('"', i + 1)
            end = len(rest) - 1 if end < 0 else end
            arguments.append(rest[i:end + 1])
            i = end + 1
        else:
            end = rest.find(" ", i)
            end = len(rest) if end < 0 else end
            arguments.append(rest[i:end])
            i = end
    return arguments


def guarded(word):
    return word if not word or word.startswith(GUARD) else GUARD + word


def guard_words(text, only_literal):
    parts = re.split(r"( +)", text)
    return "".join(guarded(p) if p.strip() and (not only_literal or LITERAL.search(p)) else p
                   for p in parts)


def macro_line(line):
    name, _, rest = line.partition(" ")
    result = []
    for k, argument in enumerate(split_arguments(rest)):
        quoted = len(argument) > 1 and argument.startswith('"') and argument.endswith('"')
        body = argument[1:-1] if quoted else argument
        # .B and .I join their arguments with spaces; the alternating macros join them
        # into one word, so a word starts at the first argument, after a space inside
        # one, and after an argument that ends with a space.
        if k == 0 or name in (".B", ".I") or result[-1].rstrip('"').endswith(" "):
            body = guard_words(body, False)
        else:
            head, space, tail = body.partition(" ")
            body = head + space + guard_words(tail, False)
        result.append(f'"{body}"' if quoted else body)
    return name + " " + " ".join(result)


def guard_page(text):
    lines = text.split("\n")
    section, no_fill = "", False
    for i, line in enumerate(lines):
        if line.startswith(".SH"):
            section = line
        elif section == ".SH NAME" or line.startswith(('.\\"', "'")):
            pass
        elif line.startswith((".nf", ".EX")):
            no_fill = True
        elif line.startswith((".fi", ".EE")):
            no_fill = False
        elif no_fill:
            pass
        elif line.startswith("."):
            if line.split(" ")[0] in FONT_MACROS and " " in line:
                lines[i] = macro_line(line)
        else:
            lines[i] = guard_words(line, True)
    return "\n".join(lines)


def rewrite_page(page, change, write=True):
    """Applies `change` to the text of `page` and, with `write`, puts the result in its
    place where it differs. True when it differs."""
    with open(page) as f:
        text = f.read()
    new = change(text)
    if new != text and write:
        with open(page, "w") as f:
            f.write(new)
    return new != text


def main():
    pages = sys.argv[1:] or sorted(glob.glob(os.path.join(os.path.dirname(
        os.path.abspath(__file__)), "..", "man", "*.1")))
    for page in pages:
        if rewrite_page(page, guard_page):
            print(f"guarded: {os.path.relpath(page)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
