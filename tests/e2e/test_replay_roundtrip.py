# SPDX-License-Identifier: BSD-2-Clause
"""The replay round trip on one simulated unit: sigtap captures MTP-2 from a timeslot,
pcapsend replays the capture onto another timeslot through the unit's frame-relay
layer, and a second sigtap on that timeslot captures it again. tshark reads both
captures: the MSU payloads are the same, in the same order."""

import unittest

import harness
from replay_e2e import MTP2_PREFS, RoundTripCase, msu_payloads, write_pcapng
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


if __name__ == "__main__":
    unittest.main()
