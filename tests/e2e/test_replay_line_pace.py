# SPDX-License-Identifier: BSD-2-Clause
"""The replay at line pace (vexasim --line-pace): the frame-relay layer takes the frames
at 64 kbit/s, so the replayed units arrive spread over the time the line needs for
them, each stamped with the time it was on the line, and still all of them in order."""

import unittest

import harness
from replay_e2e import MTP2_PREFS, RoundTripCase, msu_payloads
from vexasim import Vexasim


class LinePace(RoundTripCase):
    def test_units_take_the_time_of_the_line(self):
        with Vexasim("--rate", "2000", "--line-pace") as sim:
            first, payloads = self.first_capture(sim)
            _, second = self.replay_and_capture_again(sim, first, len(payloads), 19)
        self.assertEqual(msu_payloads(second, 140), payloads)
        # Each unit on the line: BSN, FSN and LI, the payload, the FCS and one flag.
        octets = sum(3 + len(p) + 3 for p in payloads)
        times = [float(t) for (t,) in harness.tshark_fields(second, ["frame.time_epoch"],
                                                            MTP2_PREFS)]
        line_seconds = octets / 8000
        self.assertGreater(times[-1] - times[0], 0.8 * line_seconds)
        self.assertEqual(times, sorted(times))


if __name__ == "__main__":
    unittest.main()
