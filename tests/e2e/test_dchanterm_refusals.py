# SPDX-License-Identifier: BSD-2-Clause
"""What dchanterm refuses on its data connection: a primitive whose length cannot be
followed, and a send the connection no longer takes. Each ends through die."""

import re
import socket
import time
import unittest

import harness
from dchanterm_e2e import CONFIRM, PAUSE, start
from scripted_peer import ScriptedPeer, Step, connect_steps
from vexasim import Vexasim


class BadLengths(unittest.TestCase):
    def test_a_length_below_6_or_above_306_ends_the_terminal(self):
        for length in (0, 5, 307, 65535):
            record = rf"\x{length >> 8:02x}\x{length & 0xFF:02x}\x00\x00\x21\x02\x00\x00hello"
            with self.subTest(length=length), \
                    Vexasim("--fault", "lapd-primitive " + record) as sim:
                result = start([sim.address, "1A", "16"]).finish()
            self.assertTrue(result.paused_in_die, result)
            self.assertEqual(result.out, "end is user\n" + CONFIRM)
            self.assertTrue(result.err.endswith(
                f"LAPD primitive from VEXA with length {length}, not 6 to 306. Giving up.\n"
                + PAUSE), result)


class FailedSend(unittest.TestCase):
    def test_a_send_the_connection_refuses_ends_the_terminal(self):
        """The unit's side opens the data connection, puts a DL-ESTABLISH confirm on it
        and closes it before dchanterm has sent anything; dchanterm's request still goes
        out, the unit's host answers it with a reset, and the "hello world" answering the
        confirm cannot be sent."""
        steps = connect_steps() + [Step("<ok/>"), Step("<job id='ldly1' owner='ctl7'/>", delay=1)]
        with ScriptedPeer(steps) as peer:
            running = start([peer.address, "1A", "16"])
            port = self.wait_for_job_port(peer)
            with socket.socket() as data:
                data.bind((peer.address, 0))
                data.connect(("127.0.0.1", port))
                data.sendall(bytes([0, 6, 0, 0, 0x21, 6, 0, 0]))
            result = running.finish()
        self.assertTrue(result.paused_in_die, result)
        self.assertEqual(result.out, "end is user\n" + CONFIRM)
        self.assertTrue(result.err.endswith(
            "sending a LAPD primitive to the VEXA failed\n" + PAUSE), result)

    def wait_for_job_port(self, peer):
        end = time.monotonic() + 10
        while time.monotonic() < end:
            for body in peer.bodies():
                found = re.search(r"<lapd_layer .*ip_port='(\d+)'", body)
                if found:
                    return int(found[1])
            time.sleep(0.02)
        self.fail(f"no lapd_layer command: {peer.bodies()}")


if __name__ == "__main__":
    unittest.main()
