# SPDX-License-Identifier: BSD-2-Clause
"""Runs one end-to-end test file in the Wine pass: python3 wine_run.py test_FILE.py

python3 wine_run.py --check-table checks that wine_tests.txt names every test file of
this folder, in the pass or left out of it with a reason.

The tests that wine_tests.txt marks as not holding under Wine are skipped, with the
table's reason; every other test runs as it does natively, with harness.command()
starting the .exe programs under Wine (VEXA_WINE_BIN_DIR, set by CTest)."""

import importlib
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(HERE, "wine_tests.txt")


def marks(test_file):
    """The table's marks for one test file: [(test, reason), ...]."""
    found = []
    with open(TABLE) as table:
        for line in table:
            fields = line.split(None, 2)
            if fields and not line.startswith("#") and fields[0] == test_file and len(fields) > 1:
                if len(fields) < 3:
                    raise SystemExit(f"{TABLE}: {fields[1]} is marked without a reason")
                found.append((fields[1], fields[2].strip()))
    return found


def skip_marked(module, test_file):
    for test, reason in marks(test_file):
        owner, _, name = test.rpartition(".")
        parent = getattr(module, owner, None) if owner else module
        if parent is None or not hasattr(parent, name):
            raise SystemExit(f"{TABLE}: {test_file} has no test {test}")
        print(f"{test_file}: {test} skipped, not under Wine: {reason}", file=sys.stderr)
        setattr(parent, name, unittest.skip("not under Wine: " + reason)(getattr(parent, name)))


def check_table():
    named = set()
    with open(TABLE) as table:
        for line in table:
            fields = line.split(None, 1)
            if fields and not line.startswith("#"):
                named.add(fields[0].lstrip("-"))
    unnamed = sorted(name for name in os.listdir(HERE)
                     if name.startswith("test_") and name.endswith(".py") and name not in named)
    for name in unnamed:
        print(f"{TABLE} does not name {name}: put it in the Wine pass, or leave it out "
              f"with a line \"-{name}  reason\"", file=sys.stderr)
    return 1 if unnamed else 0


def main():
    if sys.argv[1] == "--check-table":
        sys.exit(check_table())
    test_file = os.path.basename(sys.argv[1])
    sys.path.insert(0, HERE)
    import harness
    if not harness.UNDER_WINE:
        raise SystemExit("wine_run.py: VEXA_WINE_BIN_DIR is not set")
    if not any(name.endswith(".exe") for name in os.listdir(harness.WINE_BIN_DIR)):
        raise SystemExit(f"wine_run.py: no .exe in {harness.WINE_BIN_DIR}: "
                         "build the mingw preset first")
    module = importlib.import_module(test_file[:-len(".py")])
    skip_marked(module, test_file)
    unittest.main(module=module, argv=[test_file])


if __name__ == "__main__":
    main()
