# SPDX-License-Identifier: BSD-2-Clause
"""Two dchanterms, the network side on 2A:16 and the user side on 1A:16, talk to each
other through the timeslots that crosslink joins both ways: each sees its link come
up and the other's "hello world"; the simulator's own peer stays silent."""

import time
import unittest

import harness
from dchanterm_e2e import CONFIRM, DATA_REQUESTS, ESTABLISH_REQUESTS, HELLO, STARTED, start
from vexasim import Vexasim


class TwoTerminals(unittest.TestCase):
    def test_each_end_hears_the_other(self):
        with Vexasim("-v") as sim:
            crosslink = harness.Running("crosslink", [sim.address, "1A", "16", "2A", "16",
                                                      "2A", "16", "1A", "16"])
            running = [crosslink]
            try:
                self.assertTrue(crosslink.wait_for_stderr("press ^C to shut down"),
                                crosslink.stderr_so_far())
                network = start([sim.address, "2A", "16", "network"])
                running.append(network)
                self.assertTrue(network.wait_for_stderr(STARTED), network.stderr_so_far())
                # The network side's first SABME found nobody; the user side comes up
                # between its retransmissions.
                time.sleep(0.5)
                user = start([sim.address, "1A", "16"])
                running.append(user)
                for side in (user, network):
                    side.wait_for_stdout(HELLO)
                time.sleep(0.5)
            finally:
                for program in running:
                    program.interrupt()
                results = [program.finish() for program in running]
            log = sim.stderr()
        for end, result in (("user", results[2]), ("network", results[1])):
            self.assertEqual(result.out, f"end is {end}\n" + CONFIRM + HELLO, result)
        self.assertEqual(len(ESTABLISH_REQUESTS.findall(log)), 2)
        self.assertEqual(len(DATA_REQUESTS.findall(log)), 2)


if __name__ == "__main__":
    unittest.main()
