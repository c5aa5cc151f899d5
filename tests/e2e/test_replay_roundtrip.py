# SPDX-License-Identifier: BSD-2-Clause
"""The replay round trip on one simulated unit: sigtap captures MTP-2 from a timeslot,
pcapsend replays the capture onto another timeslot through the unit's frame-relay
layer, and a second sigtap on that timeslot captures it again. tshark reads both
captures: the MSU payloads are the same, in the same order."""

import unittest

import harness
from extcap_e2e import ScratchWireshark, capture_args
from replay_e2e import MTP2_PREFS, RoundTripCase, msu_payloads, tshark_packets, write_pcapng
from vexasim import Vexasim


class RoundTrip(RoundTripCase):
    def test_mtp2_capture(self):
        with Vexasim("--rate", "2000") as sim:
            first, payloads = self.first_capture(sim)
            replay, second = self.replay_and_capture_again(sim, first, len(payloads), 17)
        self.assertEqual(msu_payloads(second, 140), payloads)
        status = harness.tshark_fields(second, ["mtp2.fcs_16.status"], MTP2_PREFS)
        self.assertEqual(status, [["1"]] * len(payloads), "every FCS is right")
        self.assertIn("Found link type 140 in capture file\n", replay.err)

    def test_mtp3_capture(self):
        with Vexasim("--rate", "2000") as sim:
            _, payloads = self.first_capture(sim)
            write_pcapng(self.path("mtp3"), 141, payloads)
            self.assertEqual(msu_payloads(self.path("mtp3"), 141), payloads)
            replay, second = self.replay_and_capture_again(sim, self.path("mtp3"),
                                                           len(payloads), 18)
        self.assertEqual(msu_payloads(second, 140), payloads)
        self.assertIn("Found link type 141 in capture file\n", replay.err)


class WiresharkRoundTrip(ScratchWireshark, RoundTripCase):
    def test_capture_made_through_wireshark(self):
        """tshark captures through vexa-extcap (MTP-2 without the unit's FCS, which its
        interface blocks state); pcapsend, without -f, replays every MSU whole."""
        with Vexasim("--rate", "2000") as sim:
            done = self.tshark(capture_args(sim.address, "1A 16", packets=300, out="ws.pcapng"))
            self.assertEqual(done.returncode, 0, done.stderr)
            packets = tshark_packets(self.path("ws.pcapng"))
            payloads = [p[3:] for p in packets if len(p) > 3 and (p[2] & 0x3F) >= 3]
            self.assertGreater(len(payloads), 20)
            replay, second = self.replay_and_capture_again(sim, self.path("ws.pcapng"),
                                                           len(payloads), 17)
        self.assertEqual(msu_payloads(second, 140), payloads)
        protocols = harness.tshark_fields(second, ["frame.protocols"], MTP2_PREFS)
        self.assertFalse([row for row in protocols if "malformed" in row[0]], protocols[:5])
        self.assertIn("Found link type 140 in capture file\n", replay.err)


if __name__ == "__main__":
    unittest.main()
