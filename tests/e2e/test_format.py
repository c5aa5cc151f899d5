# SPDX-License-Identifier: BSD-2-Clause
"""The sources' layout: every C and C++ source of the tree is laid out as .clang-format
says (scripts/format.sh --check), so that the style is applied once and kept."""

import os
import shutil
import subprocess
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


class Layout(unittest.TestCase):
    def test_every_source_is_laid_out(self):
        env = dict(os.environ)
        # Debian names the versioned binary; the script checks that it is version 14.
        env.setdefault("CLANG_FORMAT", shutil.which("clang-format-14") or "clang-format")
        done = subprocess.run([os.path.join(ROOT, "scripts", "format.sh"), "--check"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                              env=env)
        self.assertEqual(done.returncode, 0,
                         done.stdout + "(scripts/format.sh lays them out)")


if __name__ == "__main__":
    unittest.main()
