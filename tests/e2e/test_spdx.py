# SPDX-License-Identifier: BSD-2-Clause
"""The licence line: every source, script and build file of the tree carries it, and
scripts/spdx.py adds it in each kind of file's comment syntax, after a shebang line, and
leaves data files alone."""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
SPDX = os.path.join(ROOT, "scripts", "spdx.py")
LINE = "SPDX-License-Identifier: BSD-2-Clause"


def run(mode, root):
    return subprocess.run([sys.executable, SPDX, mode, root], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)


class Spdx(unittest.TestCase):
    def test_the_tree_carries_the_line(self):
        done = run("--check", ROOT)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_add_writes_each_kind_of_comment(self):
        # (path, content before, content after --add; None: left as it was)
        cases = [
            ("apilib/x.cpp", "int x;\n", f"// {LINE}\nint x;\n"),
            ("apilib/x.h", "#pragma once\n", f"// {LINE}\n#pragma once\n"),
            ("tests/t.c", "int y;\n", f"// {LINE}\nint y;\n"),
            ("cmake/info.cpp.in", "// Generated.\n", f"// {LINE}\n// Generated.\n"),
            ("tests/e2e/t.py", '"""Doc."""\n', f'# {LINE}\n"""Doc."""\n'),
            ("bench/b.py", "#!/usr/bin/env python3\nprint(1)\n",
             f"#!/usr/bin/env python3\n# {LINE}\nprint(1)\n"),
            ("scripts/s.sh", "#!/usr/bin/env bash\nset -e\n",
             f"#!/usr/bin/env bash\n# {LINE}\nset -e\n"),
            ("scripts/only-shebang.sh", "#!/bin/sh", f"#!/bin/sh\n# {LINE}\n"),
            (".ci/run", "#!/usr/bin/env bash\nexec true\n",
             f"#!/usr/bin/env bash\n# {LINE}\nexec true\n"),
            ("debian/rules", "#!/usr/bin/make -f\n%:\n\tdh $@\n",
             f"#!/usr/bin/make -f\n# {LINE}\n%:\n\tdh $@\n"),
            ("debian/control", "Source: x\n", f"# {LINE}\nSource: x\n"),
            ("packaging/c.bash", "complete -F f g\n", f"# {LINE}\ncomplete -F f g\n"),
            ("CMakeLists.txt", "project(x)\n", f"# {LINE}\nproject(x)\n"),
            ("cmake/t.cmake", "set(A 1)\n", f"# {LINE}\nset(A 1)\n"),
            ("man/x.1", ".TH X 1\n", f'.\\" {LINE}\n.TH X 1\n'),
            ("tests/data.xml", '<?xml version="1.0"?>\n<a/>\n',
             f'<?xml version="1.0"?>\n<!-- {LINE} -->\n<a/>\n'),
            ("doc/page.html", "<!DOCTYPE html>\n<html/>\n",
             f"<!DOCTYPE html>\n<!-- {LINE} -->\n<html/>\n"),
            (".github/ci.yml", "on: push\n", f"# {LINE}\non: push\n"),
            # already there: unchanged
            ("apilib/done.cpp", f"// {LINE}\nint z;\n", None),
            ("scripts/done.sh", f"#!/bin/sh\n# {LINE}\n", None),
            # data and files without comments: unchanged
            ("fuzz/corpus/parse/ok", "<ok/>", None),
            ("fuzz/regressions/lapd/one", "\x01\x02", None),
            ("tests/e2e/expected/usage.txt", "usage\n", None),
            ("tests/e2e/wine_tests.txt", "test_a.py\n", None),
            ("CMakePresets.json", "{}\n", None),
            ("README.md", "# Title\n", None),
            ("LICENSE", "BSD 2-Clause License\n", None),
            ("debian/changelog", "x (1.0) unstable; urgency=medium\n", None),
            ("debian/copyright", "Format: x\n", None),
            ("debian/source/format", "3.0 (native)\n", None),
        ]
        with tempfile.TemporaryDirectory() as root:
            for path, before, _ in cases:
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w", newline="") as f:
                    f.write(before)
            os.chmod(os.path.join(root, "scripts/s.sh"), 0o755)
            self.assertEqual(run("--check", root).returncode, 1)
            done = run("--add", root)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            for path, before, after in cases:
                with self.subTest(path=path):
                    with open(os.path.join(root, path), newline="") as f:
                        self.assertEqual(f.read(), before if after is None else after)
            self.assertEqual(os.stat(os.path.join(root, "scripts/s.sh")).st_mode & 0o777, 0o755)
            again = run("--check", root)
            self.assertEqual(again.returncode, 0, again.stdout + again.stderr)

    def test_check_names_what_it_cannot_handle(self):
        cases = [
            ("apilib/new.cpp", "int x;\n", "no licence line: apilib/new.cpp"),
            ("tools/strange.xyz", "text\n", "unknown kind of file"),
            ("tools/blob", "\xff\xfe\x00", "unknown kind of file"),
        ]
        for path, content, said in cases:
            with self.subTest(path=path), tempfile.TemporaryDirectory() as root:
                os.makedirs(os.path.dirname(os.path.join(root, path)))
                with open(os.path.join(root, path), "w", encoding="latin-1") as f:
                    f.write(content)
                done = run("--check", root)
                self.assertEqual(done.returncode, 1)
                self.assertIn(said, done.stdout)
                self.assertIn(path, done.stdout)


if __name__ == "__main__":
    unittest.main()
