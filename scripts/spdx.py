#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Keeps the licence line at the top of every source, script and build file.

    scripts/spdx.py --check [ROOT]   lists the files that lack the line; fails if any does
    scripts/spdx.py --add [ROOT]     adds the line to each of them, in the file's own
                                     comment syntax, after a shebang line (or an XML or
                                     HTML declaration) where there is one

The files looked at are git's (tracked, and untracked ones that are not ignored), or every
file under ROOT outside .git and build/ when ROOT is not a git work tree. Data files (fuzz
corpora and kept findings, expected outputs, test data) and files that cannot carry a
comment are left alone. A file of a kind this script does not know is reported by --check,
so that a new kind of file is given its comment syntax here, or named as data.
"""

import argparse
import os
import re
import subprocess
import sys

LICENSE_ID = "BSD-2-Clause"
TAG = "SPDX-License-Identifier:"
LINE_BODY = f"{TAG} {LICENSE_ID}"
# The line counts when it is among the first lines of the file.
HEAD_LINES = 5

# Comment syntax by file name suffix: (text before, text after).
BY_SUFFIX = {
    ".c": ("// ", ""), ".cpp": ("// ", ""), ".h": ("// ", ""),
    ".py": ("# ", ""), ".sh": ("# ", ""), ".bash": ("# ", ""), ".cmake": ("# ", ""),
    ".1": ('.\\" ', ""),
    ".yml": ("# ", ""), ".yaml": ("# ", ""), ".toml": ("# ", ""), ".conf": ("# ", ""),
    ".xml": ("<!-- ", " -->"), ".html": ("<!-- ", " -->"), ".manifest": ("<!-- ", " -->"),
}
# A first line that must stay first; the licence line goes after it.
FIRST_LINE = re.compile(r"#!|<\?xml|<!DOCTYPE", re.IGNORECASE)
# Comment syntax by whole file name, or by path relative to the root.
BY_NAME = {
    "CMakeLists.txt": ("# ", ""),
    ".gitignore": ("# ", ""),
    "debian/rules": ("# ", ""),
    "debian/control": ("# ", ""),
    "debian/watch": ("# ", ""),
}
# Left alone: data, documentation, and files whose format has no comments.
SKIP_PREFIXES = ("fuzz/corpus/", "fuzz/regressions/", "tests/e2e/expected/", "tests/data/",
                 "debian/source/", "build/")
SKIP_NAMES = {"LICENSE", "README.md", "CMakePresets.json", "debian/changelog",
              "debian/copyright", "tests/e2e/wine_tests.txt"}
SKIP_SUFFIXES = (".md", ".json", ".txt", ".pcap", ".pcapng", ".al", ".bin", ".vexa", ".png")


def files_under(root):
    try:
        listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others",
                                 "--exclude-standard"], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, check=True).stdout
        names = [n for n in listed.decode().split("\0") if n]
        return sorted(n for n in names if os.path.isfile(os.path.join(root, n))
                      and not os.path.islink(os.path.join(root, n)))
    except (OSError, subprocess.CalledProcessError):
        found = []
        for here, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs
                       if not (d == ".git" or (here == root and d == "build"))]
            found += [os.path.relpath(os.path.join(here, f), root) for f in files
                      if not os.path.islink(os.path.join(here, f))]
        return sorted(found)


def skipped(path):
    if path in SKIP_NAMES or path.startswith(SKIP_PREFIXES):
        return True
    if os.path.basename(path) in BY_NAME:
        return False
    return path.endswith(SKIP_SUFFIXES)


def shebang_syntax(text):
    first = text.split("\n", 1)[0]
    if first.startswith("#!") and re.search(r"\b(sh|bash|python3?|make|perl)\b", first):
        return ("# ", "")
    return None


def comment_syntax(path, text):
    """The comment syntax of the file, or None for a kind this script does not know."""
    if path in BY_NAME:
        return BY_NAME[path]
    name = os.path.basename(path)
    if name in BY_NAME:
        return BY_NAME[name]
    if name.endswith(".in"):                # a template has the syntax of what it makes
        name = name[:-3]
    suffix = os.path.splitext(name)[1]
    if suffix in BY_SUFFIX:
        return BY_SUFFIX[suffix]
    return shebang_syntax(text)


def has_line(text):
    return any(TAG in line and LICENSE_ID in line for line in text.split("\n")[:HEAD_LINES])


def with_line(text, syntax):
    before, after = syntax
    line = f"{before}{LINE_BODY}{after}\n"
    if FIRST_LINE.match(text):
        first, newline, rest = text.partition("\n")
        return first + "\n" + line + rest if newline else first + "\n" + line
    return line + text


def read(root, path):
    with open(os.path.join(root, path), "rb") as f:
        data = f.read()
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError:
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    mode = parser.add_mutually_exclusive_group(required=True)
    mode.add_argument("--check", action="store_true", help="list the files that lack the line")
    mode.add_argument("--add", action="store_true", help="add the line where it is missing")
    parser.add_argument("root", nargs="?",
                        default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = parser.parse_args()
    root = os.path.abspath(args.root)

    lacking, unknown, added = [], [], []
    for path in files_under(root):
        if skipped(path):
            continue
        text = read(root, path)
        if text is None:
            unknown.append(path)         # binary: data to be named in SKIP_*, or a mistake
            continue
        if has_line(text):
            continue
        syntax = comment_syntax(path, text)
        if syntax is None:
            unknown.append(path)
            continue
        if args.add:
            full = os.path.join(root, path)
            mode_bits = os.stat(full).st_mode
            with open(full, "w", encoding="utf-8", newline="") as f:
                f.write(with_line(text, syntax))
            os.chmod(full, mode_bits)
            added.append(path)
        else:
            lacking.append(path)

    for path in added:
        print(f"added: {path}")
    for path in lacking:
        print(f"no licence line: {path}")
    for path in unknown:
        print(f"unknown kind of file (give it a comment syntax or name it as data): {path}")
    if lacking or unknown:
        print(f"{len(lacking) + len(unknown)} file(s) without '{LINE_BODY}'", file=sys.stderr)
        return 1
    if args.check:
        print(f"every source, script and build file carries '{LINE_BODY}'")
    return 0


if __name__ == "__main__":
    sys.exit(main())
