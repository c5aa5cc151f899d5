#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes the list of fault words in man/vexasim.1 from what vexasim --help says of them,
so that the page and the simulator's table of faults never differ.

    scripts/man-faults.py [--check] [VEXASIM]    (default: build/debug/bin/vexasim)

The list is the FAULTS section's tagged paragraphs: everything from its first .TP to the
next section; the text before them is the page's own. The result is guarded as
scripts/man-literals.py guards every page, so running either again changes nothing.
With --check it only says whether the page is out of step (exit status 1 when it is).
tests/e2e/test_manpages.py runs the check.
"""

import argparse
import os
import re
import subprocess
import sys
import types

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
PAGE = os.path.join(ROOT, "man", "vexasim.1")
DEFAULT_VEXASIM = os.path.join(ROOT, "build", "debug", "bin", "vexasim")
SECTION = ".SH FAULTS"
# In the help's list, a fault starts at this indent with its word and arguments, two
# blanks or more before what it does; its further lines are indented deeper.
ENTRY = re.compile(r"^    (\S+)((?: \S+)*)(?:  +(.*))?$")
CONTINUATION = re.compile(r"^     +(\S.*)$")


def man_literals():
    """scripts/man-literals.py, whose guarding and page writing this script shares."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "man-literals.py")
    module = types.ModuleType("man_literals")
    module.__file__ = path
    with open(path) as f:
        exec(compile(f.read(), path, "exec"), module.__dict__)
    return module


def help_faults(help_text):
    """The faults of --help's list under --fault, as (word, arguments, what it does)."""
    faults, inside = [], False
    for line in help_text.split("\n"):
        if line.startswith("  -"):
            inside = line.startswith("  --fault ")
            continue
        entry = ENTRY.match(line) if inside else None
        more = CONTINUATION.match(line) if inside and faults else None
        if entry:
            faults.append([entry.group(1), entry.group(2).strip(), entry.group(3) or ""])
        elif more:
            faults[-1][2] = (faults[-1][2] + " " + more.group(1)).strip()
    return [tuple(f) for f in faults]


def roff_text(text):
    """Help text as roff: backslashes and minus signs escaped, no control character first."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return "\\&" + text if text[:1] in (".", "'") else text


def roff_argument(text):
    return '"' + roff_text(text).replace('"', "\\(dq") + '"'


def fault_paragraphs(faults):
    lines = []
    for word, arguments, does in faults:
        lines.append(".TP")
        if arguments:
            lines.append(f".BI {roff_argument(word)} {roff_argument(' ' + arguments)}")
        else:
            lines.append(f".B {roff_argument(word)}")
        lines.append(roff_text(does))
    return lines


def rewritten(page_text, help_text):
    """The page with its FAULTS list written from `help_text`."""
    faults = help_faults(help_text)
    if not faults:
        raise ValueError("the help lists no faults under --fault")
    lines = page_text.split("\n")
    if SECTION not in lines:
        raise ValueError(f"the page has no {SECTION} section")
    start = lines.index(SECTION) + 1
    end = next((i for i in range(start, len(lines)) if lines[i].startswith(".SH")), len(lines))
    first = next((i for i in range(start, end) if lines[i] == ".TP"), end)
    page = lines[:first] + fault_paragraphs(faults) + lines[end:]
    return man_literals().guard_page("\n".join(page))


def main():
    parser = argparse.ArgumentParser(
        description="Writes the fault list of man/vexasim.1 from vexasim --help.")
    parser.add_argument("--check", action="store_true",
                        help="only say whether the page is out of step (exit status 1)")
    parser.add_argument("vexasim", nargs="?", default=DEFAULT_VEXASIM,
                        help="the simulator to ask (default: the debug build's)")
    args = parser.parse_args()
    help_text = subprocess.run([args.vexasim, "--help"], stdout=subprocess.PIPE, check=True,
                               text=True).stdout
    stale = man_literals().rewrite_page(PAGE, lambda text: rewritten(text, help_text),
                                        write=not args.check)
    if stale and args.check:
        print(f"{os.path.relpath(PAGE)}: its faults differ from those of {args.vexasim} "
              f"--help; run scripts/man-faults.py", file=sys.stderr)
        return 1
    if stale:
        print(f"written: {os.path.relpath(PAGE)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
