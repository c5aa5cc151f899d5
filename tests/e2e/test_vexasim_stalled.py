# SPDX-License-Identifier: BSD-2-Clause
"""Clients that send commands and never read their answers: they must not hold up the
answers and events of anyone else, and each is dropped once what waits for it passes
the unit's bound."""

import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vexasim import Client, Vexasim, frame  # noqa: E402

STALLED = 20
LOG_BYTES = 1000000
QUERIES = 12           # 12 MB of answers per stalled client, more than it may hold
PROMPT = 2.5           # seconds; an answer normally takes milliseconds


def stalled_client(address):
    """A connection that asks for the big log again and again and reads nothing."""
    sock = socket.create_connection((address, 2089), timeout=10)
    sock.sendall(frame("<query><resource name='system_log'/></query>") * QUERIES)
    return sock


def bytes_until_closed(sock):
    """Reads until the unit closes the connection; returns how much arrived."""
    sock.settimeout(10)
    received = 0
    try:
        while chunk := sock.recv(1 << 20):
            received += len(chunk)
    except ConnectionResetError:
        pass
    return received


def other_controllers_gone(client, timeout):
    """Waits until the asking connection's controller is the only job left."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if client.command("<query><resource name='schedule'/></query>")[1].count("<job ") == 1:
            return True
        time.sleep(0.05)
    return False


class StalledClients(unittest.TestCase):
    def test_clients_that_never_read_hold_up_no_one(self):
        with Vexasim("--log-bytes", LOG_BYTES) as sim:
            stalled = [stalled_client(sim.address) for _ in range(STALLED)]
            self.addCleanup(lambda: [s.close() for s in stalled])
            with Client(sim.address, timeout=30) as c:
                # each enable and disable is answered, then announced to every connection
                for verb, state in (("enable", "OK"), ("disable", "disabled")) * 4:
                    start = time.monotonic()
                    self.assertEqual(c.command(f"<{verb} name='pcm2B'></{verb}>")[1], "<ok/>")
                    self.assertEqual(c.read_message()[1],
                                     f"<event><l1_message name='pcm2B' state='{state}'/></event>")
                    took = time.monotonic() - start
                    self.assertLess(took, PROMPT, f"{verb} answered after {took:.1f} s")
                self.assertTrue(other_controllers_gone(c, 10), "the stalled clients are dropped")
            for i, sock in enumerate(stalled):
                self.assertLess(bytes_until_closed(sock), QUERIES * LOG_BYTES,
                                f"stalled client {i} got every answer")


if __name__ == "__main__":
    unittest.main()
