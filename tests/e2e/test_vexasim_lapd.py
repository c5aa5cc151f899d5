# SPDX-License-Identifier: BSD-2-Clause
"""The simulated unit's LAPD layers spoken to directly: primitive records both ways, two
layers on one timeslot talking to each other (also when one client asks a moment after
the other's SABME has come), a client record it cannot follow, and the trace of each
end's changes of state under -v."""

import re
import time
import unittest

from vexasim import Client, DataListener, Vexasim, attributes

LAYER = ("<new><lapd_layer side='{side}' sapi='0' tei='0' ip_addr='127.0.0.1' ip_port='{port}' "
         "tag='{tag}'><pcm_source span='{span}' timeslot='16'/><pcm_sink span='{span}' "
         "timeslot='16'/></lapd_layer></new>")
CONNECTION = ("<new><connection><pcm_source span='{}' timeslot='16'/><pcm_sink span='{}' "
              "timeslot='16'/></connection></new>")
# A layer's line under -v for a change of its end's state.
TRANSITION = re.compile(r"^vexasim: ldly\d+: (pcm\w+:\d+ \w+ side: .*)$", re.M)
DL_DATA_REQUEST, DL_DATA_INDICATION = 1, 2
DL_ESTABLISH_REQUEST, DL_ESTABLISH_CONFIRM, DL_ESTABLISH_INDICATION = 5, 6, 7


def primitive(opcode, data=b""):
    return (6 + len(data)).to_bytes(2, "big") + bytes([0, 0, 0x21, opcode, 0, 0]) + data


def read_exact(conn, size):
    data = b""
    while len(data) < size:
        chunk = conn.recv(size - len(data))
        if not chunk:
            raise AssertionError(f"the unit closed the connection after {data!r}")
        data += chunk
    return data


def read_primitive(conn):
    """(tag, flags, opcode, data) of the next record from the unit."""
    length = int.from_bytes(read_exact(conn, 2), "big")
    body = read_exact(conn, length)
    return int.from_bytes(body[:2], "big"), body[2], body[3], body[6:]


class Layers(unittest.TestCase):
    def start_layer(self, sim, client, listener, side, tag=0, span="1A"):
        _, answer = client.command(LAYER.format(side=side, port=listener.port, tag=tag, span=span))
        self.assertIsNotNone(attributes(answer, "job"), answer)
        conn, peer = listener.accept()
        self.assertEqual(peer, sim.address)
        return conn

    def test_the_own_peer_confirms_and_echoes(self):
        with Vexasim() as sim, Client(sim.address) as client, DataListener() as listener:
            conn = self.start_layer(sim, client, listener, "network", tag=300)
            conn.sendall(primitive(DL_ESTABLISH_REQUEST))
            self.assertEqual(read_primitive(conn), (300, 0x21, DL_ESTABLISH_CONFIRM, b""))
            conn.sendall(primitive(DL_DATA_REQUEST, b"\x00abc\xff"))
            self.assertEqual(read_primitive(conn), (300, 0x21, DL_DATA_INDICATION, b"\x00abc\xff"))

    def test_two_layers_on_one_timeslot_talk_to_each_other(self):
        with Vexasim() as sim, Client(sim.address) as client, DataListener() as listener:
            user = self.start_layer(sim, client, listener, "user")
            network = self.start_layer(sim, client, listener, "network")
            user.sendall(primitive(DL_ESTABLISH_REQUEST))
            self.assertEqual(read_primitive(user)[2], DL_ESTABLISH_CONFIRM)
            self.assertEqual(read_primitive(network)[2], DL_ESTABLISH_INDICATION)
            user.sendall(primitive(DL_DATA_REQUEST, b"to the network"))
            network.sendall(primitive(DL_DATA_REQUEST, b"to the user"))
            self.assertEqual(read_primitive(network)[2:], (DL_DATA_INDICATION, b"to the network"))
            self.assertEqual(read_primitive(user)[2:], (DL_DATA_INDICATION, b"to the user"))
            user.settimeout(0.5)
            with self.assertRaises(TimeoutError):  # no echo from the own peer
                user.recv(1)

    def test_a_client_that_asks_a_moment_after_the_peer_meets_it(self):
        # The user side's SABME reaches the network side's layer before that layer's
        # client has asked for its link (as when two terminals start together). The
        # client's request still meets it as a collision: both are confirmed, nothing
        # is reset and the first data of each reach the other.
        for wait in (0.05, 0.2, 0.4):
            with self.subTest(wait=wait), Vexasim() as sim, Client(sim.address) as client, \
                    DataListener() as listener:
                network = self.start_layer(sim, client, listener, "network")
                user = self.start_layer(sim, client, listener, "user")
                user.sendall(primitive(DL_ESTABLISH_REQUEST))
                time.sleep(wait)
                network.sendall(primitive(DL_ESTABLISH_REQUEST))
                for conn, text in ((user, b"to the network"), (network, b"to the user")):
                    self.assertEqual(read_primitive(conn)[2], DL_ESTABLISH_CONFIRM)
                    conn.sendall(primitive(DL_DATA_REQUEST, text))
                self.assertEqual(read_primitive(network)[2:], (DL_DATA_INDICATION, b"to the network"))
                self.assertEqual(read_primitive(user)[2:], (DL_DATA_INDICATION, b"to the user"))
                for conn in (user, network):  # no error, no new establishment
                    conn.settimeout(0.5)
                    with self.assertRaises(TimeoutError):
                        conn.recv(1)

    def test_verbose_shows_each_change_of_state_once_with_its_cause(self):
        # The user side on 1A:16 and the network side on 2A:16, the timeslots joined both
        # ways: the user side's link comes up, and each end's changes of state are shown.
        expected = [
            "pcm1A:16 user side: TEI assigned -> awaiting establishment (DL-ESTABLISH-REQ)",
            "pcm2A:16 network side: TEI assigned -> multiple frame established (SABME P=1)",
            "pcm1A:16 user side: awaiting establishment -> multiple frame established (UA F=1)",
        ]
        with Vexasim("-v") as sim, Client(sim.address) as client, DataListener() as listener:
            for a, b in (("1A", "2A"), ("2A", "1A")):
                _, answer = client.command(CONNECTION.format(a, b))
                self.assertIsNotNone(attributes(answer, "job"), answer)
            user = self.start_layer(sim, client, listener, "user", span="1A")
            network = self.start_layer(sim, client, listener, "network", span="2A")
            user.sendall(primitive(DL_ESTABLISH_REQUEST))
            self.assertEqual(read_primitive(user)[2], DL_ESTABLISH_CONFIRM)
            self.assertEqual(read_primitive(network)[2], DL_ESTABLISH_INDICATION)
            self.assertTrue(sim.wait_for_stderr(expected[-1]), sim.stderr())
            time.sleep(0.3)  # anything more it would print
            self.assertEqual(TRANSITION.findall(sim.stderr()), expected, sim.stderr())

    def test_a_record_it_cannot_follow_ends_the_connection(self):
        for record in (b"\x00\x05abcde", b"\x01\x33" + bytes(307)):
            with self.subTest(record=record[:2]), Vexasim() as sim, Client(sim.address) as client, \
                    DataListener() as listener:
                conn = self.start_layer(sim, client, listener, "user")
                conn.sendall(record)
                sent = time.monotonic()
                self.assertEqual(conn.recv(1), b"")
                self.assertLess(time.monotonic() - sent, 0.3)  # at once, not after a wait


if __name__ == "__main__":
    unittest.main()
