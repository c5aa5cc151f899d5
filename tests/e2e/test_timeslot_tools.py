# SPDX-License-Identifier: BSD-2-Clause
"""The three timeslot tools together on one simulated unit: tsinject plays a file of
A-law DTMF digits and digitwatch sees them arrive with their durations, on the same
timeslot and through a connection that crosslink made to another span."""

import re
import unittest

import alaw_tones
import harness
from vexasim import Vexasim

KEYS = "19#5"
DETECTED = re.compile(r"^detected DTMF digit (\S) \(duration: (\d+) ms\)$", re.M)


class DigitsOnTheLine(harness.TempDirTest):
    def digit_file(self):
        """100 ms digits with 100 ms pauses between them; the file ends with the last
        digit, so that only the line going quiet ends it."""
        path = self.path("digits.al")
        with open(path, "wb") as f:
            f.write(alaw_tones.silence(40) + alaw_tones.digits(KEYS[:-1]) +
                    alaw_tones.digit(KEYS[-1], 100))
        return path

    def watch_while_playing(self, sim, watched, played):
        watcher = harness.Running("digitwatch", ["-v", "-n", len(KEYS), sim.address] + watched)
        self.addCleanup(lambda: watcher.proc.poll() is None and watcher.proc.kill())
        self.assertTrue(watcher.wait_for_stderr("VEXA response: <job "), watcher.stderr_so_far())
        player = harness.run("tsinject", [sim.address] + played + [self.digit_file()])
        self.assertEqual(player.status, 0, player)
        result = watcher.finish(timeout=20)
        self.assertEqual(result.status, 0, result)
        found = DETECTED.findall(result.out)
        self.assertEqual(len(found), len(result.out.splitlines()), result.out)
        self.assertEqual("".join(d for d, _ in found), KEYS, result.out)
        for _, ms in found:
            self.assertLessEqual(abs(int(ms) - 100), 20, result.out)

    def test_digits_played_on_a_timeslot_are_detected_there(self):
        with Vexasim("--line-speed", "2") as sim:
            self.watch_while_playing(sim, ["1A", "1"], ["1A", "1"])

    def test_digits_reach_another_span_through_crosslink(self):
        self.through_crosslink(["1A", "1", "2A", "5"], ["2A", "5"])

    def test_digits_reach_a_timeslot_two_ways_once(self):
        # Straight to 1A:3, and by way of 1A:2: each digit is heard once, as long as
        # it was played.
        self.through_crosslink(["1A", "1", "1A", "3", "1A", "1", "1A", "2", "1A", "2", "1A", "3"],
                               ["1A", "3"])

    def through_crosslink(self, groups, watched):
        pairs = [f"{groups[k]}:{groups[k + 1]} -> {groups[k + 2]}:{groups[k + 3]}. Ok.\n"
                 for k in range(0, len(groups), 4)]
        with Vexasim("--line-speed", "2") as sim:
            link = harness.Running("crosslink", [sim.address] + groups)
            self.addCleanup(lambda: link.proc.poll() is None and link.proc.kill())
            self.assertTrue(link.wait_for_stderr("press ^C"), link.stderr_so_far())
            self.watch_while_playing(sim, watched, ["1A", "1"])
            self.assertIsNone(link.proc.poll(), "crosslink kept the connection up")
            link.interrupt()
            events = "(?:" + harness.TIMESTAMP + r"event: [^\n]*\n)*"   # tsinject's set enables 1A
            self.assertRegex(link.finish().err, "^" + re.escape(
                "".join("connecting " + p for p in pairs) +
                "press ^C to shut down all timeslot connections\n") + events + "$")


if __name__ == "__main__":
    unittest.main()
