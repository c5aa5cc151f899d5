# SPDX-License-Identifier: BSD-2-Clause
"""vexasim's bound on commands still arriving, all connections together: a connection
whose command would pass it is answered with an error and closed, while the others go
on being served; a command gives its room back once it is complete or its connection
has closed. The bound is made small for the test (--commands-bound)."""

import os
import select
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vexasim import Client, Vexasim  # noqa: E402

BOUND = 10000
LENGTH = 6000   # two of these do not fit together
COMMAND = "<nop/>".ljust(LENGTH)
REFUSAL = (f"<error>command of {LENGTH} bytes refused: commands under way on all connections "
           f"may hold at most {BOUND} bytes</error>")


def start_command(address, first_part=1000):
    """A connection in the middle of a command: its headers and the first part of it."""
    c = Client(address)
    c.send_raw(f"Content-type: text/xml\r\nContent-length: {LENGTH}\r\n\r\n".encode()
               + COMMAND[:first_part].encode())
    return c


def finish_command(client, first_part=1000):
    client.send_raw(COMMAND[first_part:].encode())
    return client.next_answer()[1]


def answered(client, wait):
    ready, _, _ = select.select([client.sock], [], [], wait)
    return bool(ready)


def held_without_answer(address, timeout=5):
    """Starts commands until one is held (no answer for a while) instead of refused
    (its connection answered and closed); returns its connection."""
    end = time.monotonic() + timeout
    while True:
        c = start_command(address)
        if not answered(c, 0.3):
            return c
        c.close()
        if time.monotonic() > end:
            raise AssertionError("every command is still refused")


class CommandsBound(unittest.TestCase):
    def test_the_connection_that_would_pass_it_is_answered_and_closed(self):
        with Vexasim("--commands-bound", BOUND) as sim:
            first = start_command(sim.address)
            self.addCleanup(first.close)
            second = start_command(sim.address)
            self.addCleanup(second.close)
            ready, _, _ = select.select([first.sock, second.sock], [], [], 5)
            self.assertEqual(len(ready), 1, "one of the two fits, the other is refused")
            refused, held = (first, second) if ready[0] is first.sock else (second, first)
            self.assertEqual(refused.next_answer(), ([], REFUSAL))
            self.assertTrue(refused.closed_by_peer(), "its body is not read: it is closed")
            # others are served meanwhile, a small command fits beside the held one
            with Client(sim.address) as other:
                self.assertEqual(other.command("<nop/>"), ([], "<ok/>"))
            self.assertFalse(answered(held, 0.2), "the held command waits for its body")
            self.assertEqual(finish_command(held), "<ok/>")
            # complete, it gave its room back: another as large fits, twice over
            again = start_command(sim.address)
            self.addCleanup(again.close)
            self.assertFalse(answered(again, 0.5), "room given back once the command is complete")
            self.assertEqual(held.command("<nop/>"), ([], "<ok/>"))
            # a connection that closes in the middle of its command gives its room back
            again.close()
            later = held_without_answer(sim.address)
            self.addCleanup(later.close)
            self.assertEqual(finish_command(later), "<ok/>")
            self.assertEqual(sim.stop(), 0)


if __name__ == "__main__":
    unittest.main()
