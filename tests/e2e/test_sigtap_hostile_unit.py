# SPDX-License-Identifier: BSD-2-Clause
"""sigtap end to end against a scripted unit that misbehaves on the data connection:
what is in the file when the stream breaks, and signal units whose tag names no
channel. Every file is read back by tshark."""

import random
import re
import socket
import struct
import time
import unittest

import harness
from scripted_peer import ScriptedPeer, Step, connect_steps
from sigtap_e2e import PAUSE, packet_count

BOARD = ("<state><resource name='board'><attribute name='architecture' value='vexa2.1'/>"
         "</resource></state>")
FISU = b"\x80\x80\x00\x12\x34"   # BSN/BIB, FSN/FIB, LI 0, two bytes of FCS


def signal_unit(tag, body=FISU, ms=1711539946123):
    """One record of the data stream: length, tag, 2 spare bytes, 48-bit time, body."""
    su = struct.pack(">HHHI", tag, 0, ms >> 32, ms & 0xFFFFFFFF) + body
    return struct.pack(">H", len(su)) + su


def units(count, tag=0):
    return b"".join(signal_unit(tag, ms=1711539946123 + i) for i in range(count))


def unit_steps(jobs=1, after_jobs=()):
    """A unit that answers sigtap -l: connect, the board query, then each job."""
    return connect_steps(job_id="ctrl1") + [Step(BOARD)] + \
        [Step(f"<job id='m2mo{i}' owner='ctrl1'/>") for i in range(jobs)] + list(after_jobs)


def open_data_connection(peer, timeout=10):
    """Connects to the port named in sigtap's first job, from the unit's own address."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        jobs = [body for body in peer.bodies() if body.startswith("<new>")]
        if jobs:
            port = int(re.search(r"ip_port='(\d+)'", jobs[0]).group(1))
            return socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                            source_address=(peer.address, 0))
        time.sleep(0.01)
    raise AssertionError(f"sigtap asked for no job: {peer.bodies()}")


class StreamBreaks(harness.TempDirTest):
    """Whatever stops the capture, the file holds every packet received before it."""

    def test_every_packet_before_the_stop_is_in_the_file(self):
        # Bytes of 17 or more: the first two already read as a length above 4222.
        junk = bytes(random.Random(7).randrange(17, 256) for _ in range(600))
        too_long = ("Signal unit of {} bytes from VEXA is longer than 4222; cannot follow the "
                    "stream. Giving up.\n")
        closed = "Signal unit socket from VEXA unexpectedly closed\n\n"
        cases = [
            # what, bytes sent after 100 valid units in the same send, whether the data
            # connection is closed then, what the control connection does after the
            # job, sigtap's message
            ("corrupt length", b"\x10\x7f" + bytes(40), False, [], too_long.format(4223)),
            ("random bytes", junk, False, [], too_long.format(int.from_bytes(junk[:2], "big"))),
            ("data connection closed", signal_unit(0)[:7], True, [], closed),
            ("control connection lost", b"", False,
             [Step(unasked=True, delay=1.0, close=True)],
             "internal error---select() returned error\n"),
        ]
        for what, tail, close_data, control, message in cases:
            with self.subTest(what):
                out = self.path(what.replace(" ", "_"))
                with ScriptedPeer(unit_steps(after_jobs=control)) as peer:
                    run = harness.Running("sigtap", ["-s", "-l", peer.address, "1A", "16", out])
                    with open_data_connection(peer) as data:
                        data.sendall(units(100) + tail)
                        if close_data:
                            data.shutdown(socket.SHUT_WR)
                        result = run.finish()
                self.assertTrue(result.paused_in_die, result)
                self.assertTrue(result.err.endswith(message + PAUSE), result)
                self.assertEqual(packet_count(out), 100)


class UnknownTags(harness.TempDirTest):
    """A tag that names no channel of the run would be an interface the pcapng file
    does not describe: such units are left out (and not counted), reported once per
    tag. Classic pcap records no interface and keeps them."""

    def test_units_of_unknown_tags(self):
        stream = (units(3) + signal_unit(7) + units(3) + signal_unit(2) + signal_unit(3) +
                  signal_unit(7) + signal_unit(65535) + units(4))
        cases = [
            # options, channels, interface ids of the 10 packets, tags reported
            ([], ["1A", "16"], ["0"] * 10, [7, 2, 3, 65535]),
            ([], ["1A", "2A", "3A", "16"], ["0"] * 6 + ["2"] + ["0"] * 3, [7, 3, 65535]),
            (["-c"], ["1A", "16"], [""] * 10, []),
        ]
        for opts, channels, interfaces, reported in cases:
            with self.subTest(opts=opts, channels=channels):
                out = self.path("tags")
                with ScriptedPeer(unit_steps(len(channels) - 1)) as peer:
                    run = harness.Running("sigtap", ["-s", "-n", "packets:10", "-l"] + opts +
                                          [peer.address] + channels + [out])
                    with open_data_connection(peer) as data:
                        data.sendall(stream)
                        result = run.finish()
                self.assertEqual(result.status, 0, result)
                rows = harness.tshark_fields(out, ["frame.interface_id"])
                self.assertEqual([r[0] for r in rows], interfaces)
                self.assertEqual(re.findall(r"^ignoring .*$", result.err, re.M),
                                 [f"ignoring signal units with tag {tag}: no such channel"
                                  for tag in reported])


if __name__ == "__main__":
    unittest.main()
