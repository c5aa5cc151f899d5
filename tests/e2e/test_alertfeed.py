# SPDX-License-Identifier: BSD-2-Clause
"""alertfeed, run as the real binary against a scripted unit and against vexasim: the
usage text, every event printed with its timestamp and tree line, the failsafe
notice kept quiet, and the end of the event stream. Nothing may appear on standard
output."""

import re
import time
import unittest

import harness
from scripted_peer import ScriptedPeer, Step, connect_steps, event, frame
from vexasim import Vexasim

PAUSE = harness.PAUSE
ENDED = "event processing ended\n" + PAUSE
USAGE_REST = (
    "\n"
    "alertfeed <VEXA-IP>\n"
    "\n"
    "Show all broadcast events from a VEXA.\n"
    "\n"
    "<VEXA-IP> is the VEXA's IP address or hostname\n"
    "Example:\n"
    "./alertfeed 172.16.1.10\n")
TIMESTAMP = harness.TIMESTAMP


def printed_events(lines):
    """The event lines as a regular expression: a timestamp before each."""
    return "".join(TIMESTAMP + re.escape(line) for line in lines)


class Usage(unittest.TestCase):
    def test_wrong_argument_counts_print_the_usage_text(self):
        for args in ([], ["10.0.0.1", "extra"], ["a", "b", "c"]):
            with self.subTest(args=args):
                result = harness.run("alertfeed", args)
                harness.assert_usage(self, result, "alertfeed", USAGE_REST)


class AgainstScriptedUnit(unittest.TestCase):
    def run_against(self, steps):
        with ScriptedPeer(steps) as peer:
            result = harness.run("alertfeed", [peer.address])
        self.assertEqual(result.stdout, b"")
        return result, peer

    def test_events_are_printed_until_the_unit_hangs_up(self):
        steps = connect_steps() + [
            Step(event("<alarm span='pcm1A' kind='los'/>"),
                 event("<info reason='failsafe_mode'/>"),
                 event("<l1_message span='pcm2B' state='ok'/>"),
                 event("<tone name='5' length='80'/>"),
                 event("<error code='3'>bad</error>"),
                 unasked=True),
            Step(event("<slip span='pcm1A'/>"), unasked=True, delay=0.2, close=True),
        ]
        result, peer = self.run_against(steps)
        self.assertTrue(result.paused_in_die, result)
        self.assertRegex(result.err, "^" + printed_events([
            "event: alarm: span=pcm1A kind=los \n",
            "event: l1 message: span=pcm2B state=ok \n",
            "event: tone: name=5 length=80 \n",
            "event: error: code=3 \n[bad]\n\n",
            "event: slip: span=pcm1A \n",
        ]) + re.escape(ENDED) + "$")
        # Only the connect's own commands were sent, and none was echoed.
        self.assertEqual(len(peer.commands), 3)

    def test_failsafe_unit(self):
        steps = [Step(event("<info reason='failsafe_mode'/>"), "<ok/>"),
                 Step(event("<alarm span='pcm3C'/>"), unasked=True, close=True)]
        result, peer = self.run_against(steps)
        self.assertTrue(result.paused_in_die, result)
        self.assertRegex(result.err, "^" + printed_events(["event: alarm: span=pcm3C \n"]) +
                         re.escape(ENDED) + "$")
        self.assertEqual(peer.bodies(), ["<nop/>"])

    def test_broken_streams_end_event_processing(self):
        cases = [
            ("hang-up mid-body",
             b"Content-type: text/xml\r\nContent-length: 80\r\n\r\n<event><alarm"),
            ("event longer than 9999 bytes",
             frame(event("<alarm text='" + "x" * 10000 + "'/>"))),
            ("garbage header", b"Content-kind: text/xml\r\nContent-length: 5\r\n\r\n<ok/>"),
            ("header line too long", b"Content-type: text/xml" + b" " * 200 + b"\r\n"),
        ]
        for what, raw in cases:
            with self.subTest(what):
                steps = connect_steps() + [Step(raw, unasked=True, close=True)]
                result, _ = self.run_against(steps)
                self.assertTrue(result.paused_in_die, result)
                self.assertEqual(result.err, ENDED)

    def test_an_answer_where_only_events_may_come_stops_the_program(self):
        steps = connect_steps() + [Step("<ok/>", unasked=True, close=True)]
        result, _ = self.run_against(steps)
        self.assertEqual(result.status, harness.ABORT_STATUS, result)
        self.assertRegex(result.err, r"^Assertion failed: resp->type == VEXA_RESP_EVENT, "
                                     r"file vexa_apilib, line \d+\n$")

    def test_an_event_the_printer_has_no_line_for_stops_the_program(self):
        cases = [("<backup/>", 4), ("<lapd_monitor id='m1'/>", 18),
                 ("<mtp2_monitor id='m2'/>", 22), ("<pcm_source span='pcm1A'/>", 24)]
        for child, type_number in cases:
            with self.subTest(child):
                steps = connect_steps() + [
                    Step(event("<alarm span='pcm1A'/>"), event(child), unasked=True)]
                result, _ = self.run_against(steps)
                self.assertFalse(result.paused_in_die, result)
                self.assertEqual(result.status, harness.ABORT_STATUS, result)
                self.assertRegex(result.err, "^" + printed_events([
                    "event: alarm: span=pcm1A \n",
                    f"event: default, type={type_number}\n"]) +
                    r"Assertion failed: [^\n]*, file vexa_client_xml_parse, line \d+\n$")

    def test_without_events_it_waits_quietly(self):
        with ScriptedPeer(connect_steps(), hold=5) as peer:
            running = harness.Running("alertfeed", [peer.address])
            self.assertTrue(peer.connected.wait(10))
            time.sleep(1.0)
            self.assertIsNone(running.proc.poll())
            running.interrupt()
            result = running.finish()
        self.assertEqual(result.stderr, b"")
        self.assertEqual(result.stdout, b"")
        self.assertFalse(result.paused_in_die)

    def test_no_unit_to_connect_to(self):
        result = harness.run("alertfeed", ["no-such-unit.invalid"])
        self.assertTrue(result.paused_in_die, result)
        self.assertEqual(result.err, "Unable to connect to the VEXA. Giving up.\n" + PAUSE)


class AgainstVexasim(unittest.TestCase):
    def test_alarms_are_printed_and_the_end_of_the_unit_ends_the_feed(self):
        for options in ([], ["--failsafe"]):
            with self.subTest(options=options):
                with Vexasim("--alarm-every", "100", *options) as sim:
                    running = harness.Running("alertfeed", [sim.address])
                    self.assertTrue(running.wait_for_stderr("event: alarm:"), running.stderr_so_far())
                    time.sleep(0.3)
                    sim.stop()
                    result = running.finish()
                self.assertTrue(result.paused_in_die, result)
                self.assertEqual(result.stdout, b"")
                lines = result.err.splitlines(keepends=True)
                self.assertEqual("".join(lines[-2:]), ENDED)
                self.assertGreaterEqual(len(lines) - 2, 2, result)
                for line in lines[:-2]:
                    self.assertRegex(line, "^" + TIMESTAMP + r"event: alarm: .*\n$")
                self.assertNotIn("info", result.err)
                self.assertNotIn("failsafe", result.err)


if __name__ == "__main__":
    unittest.main()
