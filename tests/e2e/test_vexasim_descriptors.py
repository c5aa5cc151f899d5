# SPDX-License-Identifier: BSD-2-Clause
"""vexasim out of file descriptors: it waits instead of spinning on accept, keeps serving
the connections it has, and takes the waiting client once descriptors are there again."""

import os
import resource
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vexasim import Client, Vexasim  # noqa: E402

WINDOW = 1.5        # seconds of CPU time measured while out of descriptors
MOST_CPU = 0.25     # of those; spinning on accept takes all of them


def cpu_seconds(pid):
    """User and system time of every thread of a process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def limit_descriptors(pid, soft=None):
    """Sets the process's descriptor limit and returns the old one. Without `soft`, the
    limit is its lowest free descriptor: every new descriptor is refused while the open
    ones stay usable. (It is not reached by accepting connections up to it: a sanitizer
    build needs spare descriptors whenever a thread starts.)"""
    old, hard = resource.prlimit(pid, resource.RLIMIT_NOFILE)
    if soft is None:
        fds = {int(name) for name in os.listdir(f"/proc/{pid}/fd")}
        soft = min(set(range(len(fds) + 1)) - fds)
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (soft, hard))
    return old


class OutOfDescriptors(unittest.TestCase):
    def test_accept_waits_and_the_open_connections_are_served(self):
        with Vexasim() as sim:
            pid = sim.proc.pid
            served = Client(sim.address)
            self.addCleanup(served.close)
            self.assertEqual(served.command("<nop/>")[1], "<ok/>")
            normal = limit_descriptors(pid)
            waiting = Client(sim.address)      # in the listen queue: no descriptor for it
            self.addCleanup(waiting.close)
            waiting.send("<nop/>")
            before = cpu_seconds(pid)
            time.sleep(WINDOW)
            spent = cpu_seconds(pid) - before
            self.assertLess(spent, MOST_CPU, f"{spent:.2f} s of CPU in {WINDOW} s out of descriptors")
            self.assertIn("Too many open files", sim.stderr(), "the unit says why")
            self.assertEqual(served.command("<nop/>")[1], "<ok/>")
            limit_descriptors(pid, normal)     # the waiting client can be taken now
            start = time.monotonic()
            self.assertEqual(waiting.next_answer()[1], "<ok/>")
            self.assertLess(time.monotonic() - start, 5)


if __name__ == "__main__":
    unittest.main()
