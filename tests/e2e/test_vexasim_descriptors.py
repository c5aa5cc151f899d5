"""vexasim out of file descriptors: it waits instead of spinning on accept, keeps serving
the connections it has, and takes the waiting client once a descriptor is free."""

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


def limit_to_open_descriptors(pid):
    """Lowers the process's descriptor limit to just above the highest it has open;
    returns how many lower descriptors are still free."""
    fds = [int(name) for name in os.listdir(f"/proc/{pid}/fd")]
    limit = max(fds) + 1
    resource.prlimit(pid, resource.RLIMIT_NOFILE, (limit, resource.prlimit(pid, resource.RLIMIT_NOFILE)[1]))
    return limit - len(fds)


class OutOfDescriptors(unittest.TestCase):
    def test_accept_waits_and_the_open_connections_are_served(self):
        with Vexasim() as sim:
            pid = sim.proc.pid
            served = Client(sim.address)
            self.addCleanup(served.close)
            self.assertEqual(served.command("<nop/>")[1], "<ok/>")
            fillers = [Client(sim.address) for _ in range(limit_to_open_descriptors(pid))]
            self.addCleanup(lambda: [f.close() for f in fillers])
            for f in fillers:
                self.assertEqual(f.command("<nop/>")[1], "<ok/>")
            waiting = Client(sim.address)      # in the listen queue: no descriptor for it
            self.addCleanup(waiting.close)
            waiting.send("<nop/>")
            before = cpu_seconds(pid)
            time.sleep(WINDOW)
            spent = cpu_seconds(pid) - before
            self.assertLess(spent, MOST_CPU, f"{spent:.2f} s of CPU in {WINDOW} s out of descriptors")
            self.assertIn("Too many open files", sim.stderr(), "the unit says why")
            self.assertEqual(served.command("<nop/>")[1], "<ok/>")
            served.close()                     # frees a descriptor for the waiting client
            start = time.monotonic()
            self.assertEqual(waiting.next_answer()[1], "<ok/>")
            self.assertLess(time.monotonic() - start, 5)


if __name__ == "__main__":
    unittest.main()
