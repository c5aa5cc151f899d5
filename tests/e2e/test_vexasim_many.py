# SPDX-License-Identifier: BSD-2-Clause
"""Many clients on one vexasim at once: each gets its own answers in order, its own
controller job and address, its own data connection, and everyone's events."""

import os
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vexasim import Client, DataListener, Vexasim, attributes, read_records  # noqa: E402

CLIENTS = 40


def session(address, index, results):
    """The connect sequence of the suite's programs, a monitor job and its data, bye."""
    try:
        with Client(address, timeout=30) as c, DataListener() as data:
            assert c.command("<nop/>")[1] == "<ok/>"
            me = attributes(c.command("<query><job id='self'/></query>")[1], "job")["id"]
            controller = attributes(c.command(f"<query><job id='{me}'/></query>")[1], "controller")
            assert controller["ip_port"] == str(c.sock.getsockname()[1]), controller
            _, answer = c.command(f"<new><mtp2_monitor  ip_addr='127.0.0.1' ip_port='{data.port}' "
                                  f"tag='{index}'><pcm_source span='1A' timeslot='{index % 31 + 1}'/>"
                                  "</mtp2_monitor></new>")
            job = attributes(answer, "job")["id"]
            conn, _ = data.accept(30)
            units = read_records(conn, 30, timeout=30)
            tags = {int.from_bytes(u[:2], "big") for u in units}
            events, answer = c.command(f"<delete id='{job}'/>")
            assert answer == "<ok/>", answer
            assert c.command("<bye/>")[1] == "<ok/>"
            results[index] = (me, job, tags)
    except Exception as e:  # reported by the test below
        results[index] = e


class ManyConnections(unittest.TestCase):
    def test_clients_at_once(self):
        with Vexasim() as sim:
            results = [None] * CLIENTS
            threads = [threading.Thread(target=session, args=(sim.address, i, results))
                       for i in range(CLIENTS)]
            for t in threads:
                t.start()
            for t in threads:
                t.join(120)
            for i, r in enumerate(results):
                self.assertIsInstance(r, tuple, f"client {i}: {r!r}")
                self.assertEqual(r[2], {i}, f"client {i} got other tags")
            self.assertEqual(len({r[0] for r in results}), CLIENTS, "distinct controllers")
            self.assertEqual(len({r[1] for r in results}), CLIENTS, "distinct job ids")
            with Client(sim.address) as c:
                end = time.monotonic() + 10     # the last connections may still be closing
                while True:
                    _, schedule = c.command("<query><resource name='schedule'/></query>")
                    if schedule.count("<job ") == 1 or time.monotonic() > end:
                        break
                    time.sleep(0.05)
                self.assertEqual(schedule.count("<job "), 1, "only the asking connection is left")

    def test_layer_one_events_reach_every_connection(self):
        with Vexasim() as sim:
            clients = [Client(sim.address) for _ in range(10)]
            try:
                for c in clients:
                    self.assertEqual(c.command("<nop/>")[1], "<ok/>")
                self.assertEqual(clients[0].command("<enable name='pcm4D'></enable>")[1], "<ok/>")
                for c in clients:
                    self.assertEqual(c.read_message()[1],
                                     "<event><l1_message name='pcm4D' state='OK'/></event>")
            finally:
                for c in clients:
                    c.close()


if __name__ == "__main__":
    unittest.main()
