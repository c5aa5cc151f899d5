# SPDX-License-Identifier: BSD-2-Clause
"""Two dchanterms, the user side on 1A:16 and the network side on 2A:16, joined both
ways by crosslink and started at the same moment: whatever the timing, each sees its
own link confirmed and the other's "hello world", with no error and no new
establishment. Many rounds, several at once, each on a unit of its own."""

import time
import unittest
from concurrent.futures import ThreadPoolExecutor

import harness
from dchanterm_e2e import CONFIRM, HELLO, start
from vexasim import Vexasim

ROUNDS = 20
AT_ONCE = 5


def one_round():
    """Both terminals' Results, and the unit's log."""
    with Vexasim("-v") as sim:
        crosslink = harness.Running("crosslink", [sim.address, "1A", "16", "2A", "16",
                                                  "2A", "16", "1A", "16"])
        running = [crosslink]
        try:
            if not crosslink.wait_for_stderr("press ^C to shut down"):
                raise AssertionError(crosslink.stderr_so_far())
            running += [start([sim.address, "1A", "16"]),
                        start([sim.address, "2A", "16", "network"])]
            for side in running[1:]:
                side.wait_for_stdout(HELLO, timeout=15)
            time.sleep(0.5)  # anything wrongly printed next shows
        finally:
            for program in running:
                program.interrupt()
            results = [program.finish() for program in running]
        return results[1], results[2], sim.stderr()


class StartedTogether(unittest.TestCase):
    def test_both_ends_meet_every_time(self):
        with ThreadPoolExecutor(AT_ONCE) as pool:
            rounds = list(pool.map(lambda _: one_round(), range(ROUNDS)))
        for number, (user, network, log) in enumerate(rounds):
            for end, result in (("user", user), ("network", network)):
                with self.subTest(round=number, end=end):
                    self.assertEqual(result.out, f"end is {end}\n" + CONFIRM + HELLO,
                                     f"{result}\n{log[-3000:]}")


if __name__ == "__main__":
    unittest.main()
