# SPDX-License-Identifier: BSD-2-Clause
"""sigtap writing into its named pipe, with every fallible system call of its capture
failed in turn, the FIFO's among them (torture_e2e.py)."""

import unittest

from torture_e2e import Torture


class PipeTorture(Torture):
    pipe = True

    def test_every_fallible_call_failed_in_turn(self):
        self.fail_every_call(("recv", "mkfifo", "open", "select", "accept", "socket"))


if __name__ == "__main__":
    unittest.main()
