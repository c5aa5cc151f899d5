# SPDX-License-Identifier: BSD-2-Clause
"""pcapsend's timing and selection options end to end: the values refused before the
unit is touched, the packets -i chooses and the loops of -L (exact frames at a scripted
unit, and on the simulated line captured back with sigtap), -r and -t with -x within
loose bounds (their accuracy is the timing benchmark's), the summary line, and Ctrl-C
ending -L 0."""

import os
import re
import signal
import time
import unittest

import harness
from replay_e2e import (FISU, LSSU, ConnectingUnit, RoundTripCase, msu, msu_payloads, pcapng,
                        run_replay, summary, units)
from vexasim import Vexasim

COUNTS = re.compile(r"MSUs sent: (\d+) in (\d+\.\d{3}) s \((\d+\.\d) a second\); "
                    r"skipped: FISUs (\d+), LSSUs (\d+), too short (\d+)\n")


def counts(err):
    """The summary line's figures: MSUs sent, seconds, rate, FISUs, LSSUs, too short."""
    found = COUNTS.search(err)
    if found is None:
        raise AssertionError(f"no summary line in {err!r}")
    sent, seconds, rate, fisus, lssus, short = found.groups()
    return int(sent), float(seconds), float(rate), int(fisus), int(lssus), int(short)


class Timing(harness.TempDirTest):
    def write(self, name, packets, times_us=None):
        with open(self.path(name), "wb") as f:
            f.write(pcapng(140, [p + b"\0\0" for p in packets], times_us=times_us))
        return self.path(name)

    def replay(self, options, capture, timeout=30):
        with ConnectingUnit() as unit:
            result = run_replay(unit, list(options) + [capture, "1A", "16"], timeout=timeout)
        self.assertEqual(result.status, 0, result)
        return result, units(unit.received())

    def test_bad_values_are_refused_before_the_unit_is_touched(self):
        seven = self.write("seven", [msu(20, i) for i in range(7)])
        two_days = self.write("gap", [msu(20), msu(21), msu(22)],
                              times_us=[0, 1000, 1000 + 2 * 86400 * 10**6])
        os.mkfifo(self.path("fifo"))
        cases = [
            (["-t", "-x", "0", seven], "-x needs a factor above 0 (2 is twice as fast), not '0'"),
            (["-t", "-x", "-1", seven], "-x needs a factor above 0 (2 is twice as fast), not '-1'"),
            (["-r", "abc", seven], "-r needs a rate of MSUs a second above 0, not 'abc'"),
            (["-L", "two", seven], "-L needs a count of 0 or more (0: until interrupted), not 'two'"),
            (["-i", "9-3", seven], "-i 9-3: the first packet comes after the last"),
            (["-i", "5-8", seven], "-i 5-8 reaches past the end of the capture, which holds 7 "
                                   "packets"),
            (["-i", "8-", seven], "-i 8- reaches past the end of the capture, which holds 7 "
                                  "packets"),
            (["-x", "2", seven], "-x FACTOR speeds up the capture's own timing: it needs -t"),
            (["-t", "-r", "5", seven], "-t and -r exclude each other: -t keeps the capture's "
                                       "timing, -r sends at a fixed rate instead"),
            (["-t", two_days], "packet 3 comes 172800 seconds after packet 2: a replay with "
                               "-t waits at most a day (86400 seconds) between two MSUs"),
            (["-t", "-x", "0.5", two_days], "packet 3 comes 345600 seconds after packet 2 "
                                            "(after -x): a replay with -t waits at most a day "
                                            "(86400 seconds) between two MSUs"),
            (["-L", "2", self.path("fifo")],
             f"{self.path('fifo')} is no regular file: -t, -i and -L (other than 1) read the "
             "capture more than once"),
        ]
        # Nothing listens at the address: a try to connect would end in its own message.
        nobody = harness.unused_address()
        for args, message in cases:
            with self.subTest(args=args):
                result = harness.run("pcapsend", args[:-1] + [nobody, args[-1], "1A", "16"])
                self.assertEqual(result.status, harness.USAGE_EXIT, result)
                self.assertFalse(result.paused_in_die, result)
                self.assertEqual(result.err, f"pcapsend: {message}\n")
        # A capture the reader cannot read is reported as it always is, only sooner.
        result = harness.run("pcapsend", ["-t", "-i", "2-", nobody, self.path("missing"), "1A",
                                          "16"])
        self.assertTrue(result.paused_in_die, result)
        self.assertEqual(result.err, "unable to open the given .pcap file\n" + harness.PAUSE)

    def test_range_chooses_packets_by_their_number(self):
        packets = [msu(20, 0x10 * i) for i in range(6)]
        packets.insert(2, FISU)   # packet 3
        packets.insert(5, LSSU)   # packet 6
        capture = self.write("c", packets)
        cases = [("2-6", [packets[1], packets[3], packets[4]], (1, 1)),
                 ("5-", [packets[4], packets[6], packets[7]], (0, 1)),
                 ("-2", [packets[0], packets[1]], (0, 0)),
                 ("8", [packets[7]], (0, 0))]
        for text, sent, (fisus, lssus) in cases:
            with self.subTest(text):
                result, got = self.replay(["-i", text], capture)
                self.assertEqual(got, sent)
                self.assertEqual(counts(result.err)[0], len(sent))
                self.assertEqual(counts(result.err)[3:], (fisus, lssus, 0))
                self.assertTrue(result.err.endswith(summary(sum(map(len, sent)))), result)

    def test_loops_send_the_selection_again(self):
        packets = [msu(20, i) for i in range(4)] + [FISU]
        capture = self.write("c", packets)
        result, got = self.replay(["-L", "2", "-i", "2-"], capture)
        self.assertEqual(got, packets[1:4] * 2)
        self.assertEqual(result.err.count("Found link type 140 in capture file\n"), 1, result)
        self.assertEqual(counts(result.err)[0::3], (6, 2))
        self.assertTrue(result.err.endswith(summary(6 * 20)), result)

    def test_the_summary_line(self):
        """Printed only with one of the new options, before the drain's line."""
        capture = self.write("c", [msu(20), FISU, LSSU, msu(9), b"\x81"])
        plain, _ = self.replay([], capture)
        self.assertNotIn("MSUs sent", plain.err)
        result, _ = self.replay(["-L", "1"], capture)
        self.assertRegex(result.err, r"\nMSUs sent: 2 in \d+\.\d{3} s \(\d+\.\d a second\); "
                                     r"skipped: FISUs 1, LSSUs 1, too short 1\n"
                                     r"packet bytes replayed: 29\. Sleeping to drain buffers\.\n$")

    def test_fixed_rate(self):
        capture = self.write("c", [msu(20, i) for i in range(11)])
        started = time.monotonic()
        result, got = self.replay(["-r", "20"], capture)
        self.assertEqual(len(got), 11)
        sent, seconds, rate = counts(result.err)[:3]
        self.assertEqual(sent, 11)
        # ten intervals of 50 ms; generous above for a loaded machine
        self.assertGreaterEqual(seconds, 0.5)
        self.assertLess(seconds, 2.5)
        self.assertLess(rate, 20.5)
        self.assertGreater(time.monotonic() - started, 0.5)

    def test_capture_timing_with_a_factor(self):
        packets = [msu(20, i) for i in range(5)]
        capture = self.write("c", packets, times_us=[0, 100_000, 150_000, 600_000, 800_000])
        result, got = self.replay(["-t", "-x", "2"], capture)
        self.assertEqual(got, packets, "in the capture's order")
        seconds = counts(result.err)[1]
        self.assertGreaterEqual(seconds, 0.4)
        self.assertLess(seconds, 2.0)
        slower, _ = self.replay(["-t", "-x", "0.5", "-i", "1-2"], capture)
        self.assertGreaterEqual(counts(slower.err)[1], 0.2)

    def test_interrupt_ends_endless_loops_with_the_summary(self):
        capture = self.write("c", [msu(20, i) for i in range(3)])
        with ConnectingUnit() as unit:
            running = harness.Running("pcapsend", ["-L", "0", "-r", "200", unit.address, capture,
                                                   "1A", "16"])
            end = time.monotonic() + 10
            while len(unit.received()) < 10 * 29 and time.monotonic() < end:
                time.sleep(0.01)
            running.interrupt()
            result = running.finish()
        if not harness.UNDER_WINE:   # where Ctrl-C is a console event, not a signal
            self.assertEqual(result.status, -signal.SIGINT, result)   # as sigtap ends
        self.assertNotIn("Sleeping to drain buffers", result.err)
        got = units(unit.received())
        self.assertGreaterEqual(len(got), 10)
        self.assertEqual(got, [msu(20, i % 3) for i in range(len(got))])
        self.assertEqual(counts(result.err)[0], len(got))


class OnTheLine(RoundTripCase):
    """What -i and -L send reaches the simulated line, as sigtap captures it there."""

    def test_range_and_loops_on_the_line(self):
        with Vexasim("--rate", "2000") as sim:
            first, payloads = self.first_capture(sim)
            numbers = [int(n) for (n,) in harness.tshark_fields(
                first, ["frame.number"], ["-Y", "mtp2.li >= 3", "-o",
                                          "mtp2.capture_contains_frame_check_sequence:TRUE"])]
            self.assertEqual(len(numbers), len(payloads))
            low, high = numbers[3], numbers[12]
            (replay,), second = self.replays_captured(sim, [first], 2 * 10, 19,
                                                      ["-i", f"{low}-{high}", "-L", "2"])
        self.assertEqual(replay.status, 0, replay)
        self.assertEqual(msu_payloads(second, 140), payloads[3:13] * 2)
        self.assertEqual(counts(replay.err)[0], 20)


if __name__ == "__main__":
    unittest.main()
