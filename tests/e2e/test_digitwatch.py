# SPDX-License-Identifier: BSD-2-Clause
"""digitwatch, run as the real binary against a scripted unit: the usage text, the
detector command, -n 0, -n 1, a negative -n, other events on the error stream with a
time stamp, a refused detector, and the unit going away; and on a simulated unit,
digits played off their frequencies, short, loud and quiet, as the unit detects them."""

import math
import re
import time
import unittest

import alaw_tones
import harness
from scripted_peer import ScriptedPeer, Step, connect_steps, event
from vexasim import Vexasim

PAUSE = harness.PAUSE
LOST = "Lost the connection to the VEXA. Giving up.\n" + PAUSE
USAGE_REST = (
    "\n"
    "digitwatch [-v] [-n <number>] <VEXA-IP> <span> <timeslot>.\n"
    "\n"
    "Set up DTMF monitoring on a VEXA and print all received tones\n"
    "\n"
    "-v: print the API commands and responses (verbose)\n"
    "-n <number>: exit after the given number of detections\n"
    "<VEXA-IP> is the VEXA's IP address or hostname\n"
    "\n"
    "<span> is the E1/T1 interface, e.g. '1A'\n"
    "<timeslot> is the timeslot, 1--31\n"
    "\n"
    "Typical use:\n"
    "digitwatch 172.16.1.10 1A 23\n")
JOB = "<job id='tode4' owner='ctl7'/>"


def tone(name, length):
    return event(f"<tone name='{name}' length='{length}'/>")


def detected(*pairs):
    return "".join(f"detected DTMF digit {n} (duration: {ms} ms)\n" for n, ms in pairs)


def detector_command(span, ts):
    return f"<new><tone_detector><pcm_source span='{span}' timeslot='{ts}'/></tone_detector></new>"


class Usage(unittest.TestCase):
    def test_wrong_command_lines_print_the_usage_at_once(self):
        for args in ([], ["10.0.0.1", "1A"], ["-x", "10.0.0.1", "1A", "1"], ["-n"],
                     ["-v", "-n"], ["-n", "2", "10.0.0.1", "1A"], ["-", "10.0.0.1", "1A", "1"]):
            with self.subTest(args=args):
                result = harness.run("digitwatch", args, timeout=10)
                self.assertFalse(result.paused_in_die)
                harness.assert_usage(self, result, "digitwatch", USAGE_REST)

    def test_a_count_that_is_not_a_number_ends_through_die(self):
        result = harness.run("digitwatch", ["-n", "3x", "10.0.0.1", "1A", "1"])
        self.assertTrue(result.paused_in_die, result)
        self.assertEqual(result.err, "attempted to convert '3x' to an integer\n"
                                     "can't convert value to an integer\n" + PAUSE)

    def test_unreachable_unit_ends_through_die(self):
        result = harness.run("digitwatch", [harness.unused_address(), "1A", "1"])
        self.assertTrue(result.paused_in_die, result)
        self.assertEqual(result.err, "Unable to connect to the VEXA. Giving up.\n" + PAUSE)


class AgainstAScript(unittest.TestCase):
    def run_against(self, args, steps, interrupt_after=None):
        with ScriptedPeer(connect_steps() + steps, hold=10) as peer:
            running = harness.Running("digitwatch", args[:-2] + [peer.address] + args[-2:])
            if interrupt_after is not None:
                time.sleep(interrupt_after)
                self.assertIsNone(running.proc.poll(), "still watching")
                running.interrupt()
            result = running.finish()
        return result, peer

    def test_counts_of_detections(self):
        tones = [tone("5", 80), tone("#", 120), tone("A", 45)]
        cases = [
            (["-n", "0"], None, detected(), 0),
            (["-n", "1"], None, detected(("5", 80)), 0),
            (["-n", "3"], None, detected(("5", 80), ("#", 120), ("A", 45)), 0),
            (["-n", "-2"], 1.0, detected(("5", 80), ("#", 120), ("A", 45)), None),
            ([], 1.0, detected(("5", 80), ("#", 120), ("A", 45)), None),
        ]
        for options, interrupt_after, out, status in cases:
            with self.subTest(options=options):
                result, peer = self.run_against(options + ["1A", "23"], [Step(JOB, *tones)],
                                                interrupt_after)
                self.assertEqual(result.out, out)
                self.assertEqual(result.err, "")
                self.assertFalse(result.paused_in_die, result)
                if status is not None:
                    self.assertEqual(result.status, status, result)
                self.assertEqual(peer.bodies()[3:], [detector_command("1A", 23)])

    def test_other_events_are_printed_with_a_time_stamp_and_not_counted(self):
        steps = [Step(JOB, event("<alarm name='pcm1A' type='los'/>"), tone("1", 100),
                      event("<l1_message name='pcm1A' state='OK'/>"), tone("2", 90),
                      tone("3", 90))]
        result, _ = self.run_against(["-n", "2", "1A", "1"], steps)
        self.assertEqual(result.status, 0, result)
        self.assertEqual(result.out, detected(("1", 100), ("2", 90)))
        self.assertRegex(result.err, "^" + harness.TIMESTAMP + re.escape("event: alarm: name=pcm1A type=los \n") +
                         harness.TIMESTAMP + re.escape("event: l1 message: name=pcm1A state=OK \n") + "$")

    def test_a_refused_detector_installs_no_callback_and_the_program_waits_on(self):
        steps = [Step("<error>no such span</error>", tone("5", 80))]
        result, peer = self.run_against(["-n", "1", "9Z", "x"], steps, interrupt_after=1.0)
        self.assertEqual(result.out, "")
        self.assertRegex(result.err, "^" + harness.TIMESTAMP + re.escape("event: tone: name=5 length=80 \n") + "$")
        self.assertEqual(peer.bodies()[3:], [detector_command("9Z", 0)])

    def test_arguments_after_the_timeslot_are_ignored(self):
        with ScriptedPeer(connect_steps() + [Step(JOB, tone("7", 60))]) as peer:
            result = harness.run("digitwatch", ["-n", "1", peer.address, "2B", "12abc", "more", "args"])
        self.assertEqual(result.status, 0, result)
        self.assertEqual(result.out, detected(("7", 60)))
        self.assertEqual(peer.bodies()[3:], [detector_command("2B", 12)])

    def test_the_unit_going_away_ends_through_die(self):
        cases = [
            ("after a digit", [Step(JOB, tone("4", 70)), Step(unasked=True, delay=0.2, close=True)],
             detected(("4", 70))),
            ("while creating the detector", [Step(close=True)], ""),
            ("in the middle of an event", [Step(JOB, b"Content-type: text/xml\r\nContent-length: 90\r\n\r\n<ev",
                                                close=True)], ""),
        ]
        for what, steps, out in cases:
            with self.subTest(what):
                result, _ = self.run_against(["1A", "1"], steps)
                self.assertTrue(result.paused_in_die, result)
                self.assertEqual(result.out, out)
                self.assertEqual(result.err, LOST)


class OnASimulatedUnit(harness.TempDirTest):
    """tsinject plays digits onto a timeslot of vexasim, digitwatch watches it."""

    ZERO_DBM0 = 32768 / 1.43549   # the peak of a 0 dBm0 sine in A-law's 16-bit scale

    def digit_file(self, keys, row_error, column_error, dbm0, ms):
        amplitude = self.ZERO_DBM0 * 10 ** (dbm0 / 20)
        octets = bytearray(alaw_tones.silence(40))
        for key in keys:
            index = alaw_tones.KEYS.index(key)
            row = alaw_tones.ROWS[index // 4] * (1 + row_error)
            column = alaw_tones.COLUMNS[index % 4] * (1 + column_error)
            octets += bytes(alaw_tones.alaw(amplitude * (math.sin(2 * math.pi * row * i / alaw_tones.RATE) +
                                                         math.sin(2 * math.pi * column * i / alaw_tones.RATE)))
                            for i in range(ms * alaw_tones.RATE // 1000))
            octets += alaw_tones.silence(60)
        path = self.path("digits.al")
        with open(path, "wb") as f:
            f.write(octets)
        return path

    def test_digits_within_the_limits_are_printed_with_their_durations_and_others_not(self):
        cases = [
            ("both 1.5% above, 40 ms", "1D#7", 0.015, 0.015, -10, 40, True),
            ("both 1.5% below, -30 dBm0", "C9*2", -0.015, -0.015, -30, 60, True),
            ("row 1.5% above, column 1.5% below, -3 dBm0", "A058", 0.015, -0.015, -3, 100, True),
            ("column 3.5% below", "3B6", 0, -0.035, -10, 100, False),
            ("23 ms", "47", 0, 0, -10, 23, False),
            ("-36 dBm0", "19", 0, 0, -36, 100, False),
        ]
        for what, keys, row_error, column_error, dbm0, ms, detected_ in cases:
            with self.subTest(what), Vexasim("--line-speed", "2") as sim:
                count = len(keys) if detected_ else 1
                watcher = harness.Running("digitwatch", ["-v", "-n", count, sim.address, "1A", "1"])
                self.addCleanup(lambda w=watcher: w.proc.poll() is None and w.proc.kill())
                self.assertTrue(watcher.wait_for_stderr("VEXA response: <job "), watcher.stderr_so_far())
                player = harness.run("tsinject", [sim.address, "1A", "1",
                                                  self.digit_file(keys, row_error, column_error, dbm0, ms)])
                self.assertEqual(player.status, 0, player)
                if detected_:
                    result = watcher.finish(timeout=20)
                    self.assertEqual(result.status, 0, result)
                else:
                    time.sleep(0.5)   # past the detector's report of a digit that ended
                    self.assertIsNone(watcher.proc.poll(), "still watching")
                    watcher.interrupt()
                    result = watcher.finish()
                found = re.findall(r"^detected DTMF digit (\S) \(duration: (\d+) ms\)$", result.out, re.M)
                self.assertEqual(len(found), len(result.out.splitlines()), result.out)
                self.assertEqual("".join(d for d, _ in found), keys if detected_ else "", result.out)
                for _, duration in found:
                    self.assertLessEqual(abs(int(duration) - ms), 5, result.out)


if __name__ == "__main__":
    unittest.main()
