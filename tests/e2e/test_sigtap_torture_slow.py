# SPDX-License-Identifier: BSD-2-Clause
"""sigtap writing a file, with every fallible system call of its capture failed in turn
(torture_e2e.py)."""

import unittest

from torture_e2e import Torture


class FileTorture(Torture):
    def test_every_fallible_call_failed_in_turn(self):
        self.fail_every_call(("recv", "open", "select", "accept", "socket", "connect"))


if __name__ == "__main__":
    unittest.main()
