# SPDX-License-Identifier: BSD-2-Clause
"""cmdsend, run as the real binary against a scripted unit and against vexasim: the
usage text, the five command/answer pairs on standard error, the exit status, and
the ways a run can fail. Nothing may ever appear on standard output."""

import re
import unittest

import harness
from scripted_peer import ScriptedPeer, Step, connect_steps, event, frame
from vexasim import Vexasim

PAUSE = harness.PAUSE
USAGE_REST = (
    "\n"
    "cmdsend <VEXA-IP> <command>\n"
    "\n"
    "Send a raw XML command to a VEXA and print the result.\n"
    "\n"
    "<VEXA-IP> is the VEXA's IP address or hostname\n"
    "<command> is an XML command, as per the VEXA API manual.\n"
    "Example:\n"
    "./cmdsend 172.16.1.10 \"<query verbose='true'><job id='ldmo137'/></query>\"\n")
TIMESTAMP = harness.TIMESTAMP
CONNECT_ECHO = (
    "VEXA command: <nop/>\n"
    "VEXA response: <ok/>\n"
    "VEXA command: <query><job id='self'/></query>\n"
    "VEXA response: <state><job id='ctl7' owner='self'/></state>\n"
    "VEXA command: <query><job id='ctl7'/></query>\n"
    "VEXA response: <state><controller ip_addr='127.0.0.1'/></state>\n")
CONNECT_COMMANDS = ["<nop/>", "<query><job id='self'/></query>", "<query><job id='ctl7'/></query>"]


class Usage(unittest.TestCase):
    def test_wrong_argument_counts_print_the_usage_text(self):
        for args in ([], ["10.0.0.1"], ["10.0.0.1", "<nop/>", "extra"]):
            with self.subTest(args=args):
                result = harness.run("cmdsend", args)
                harness.assert_usage(self, result, "cmdsend", USAGE_REST)


class AgainstScriptedUnit(unittest.TestCase):
    def run_against(self, steps, command):
        with ScriptedPeer(steps) as peer:
            result = harness.run("cmdsend", [peer.address, command])
        self.assertEqual(result.stdout, b"")
        return result, peer

    def test_five_pairs_in_order_with_an_event_before_the_answer(self):
        command = "<query verbose='true'><job id='ldmo137'/></query>"
        steps = connect_steps() + [
            Step(event("<alarm span='pcm1A'/>"), "<state><job id='ldmo137' owner='x'/></state>"),
            Step("<ok/>"),
        ]
        result, peer = self.run_against(steps, command)
        self.assertEqual(result.status, 0, result)
        self.assertRegex(result.err, "^" + re.escape(
            CONNECT_ECHO +
            "VEXA command: " + command + "\n"
            "VEXA response: <event><alarm span='pcm1A'/></event>\n") + TIMESTAMP + re.escape(
            "event: alarm: span=pcm1A \n"
            "VEXA response: <state><job id='ldmo137' owner='x'/></state>\n"
            "VEXA command: <bye/>\n"
            "VEXA response: <ok/>\n") + "$")
        self.assertEqual(peer.commands, [("text/xml", c) for c in
                                         CONNECT_COMMANDS + [command, "<bye/>"]])

    def test_events_during_the_connect_are_echoed_but_not_printed(self):
        steps = connect_steps()
        steps[1] = Step(event("<alarm span='pcm2B'/>"), *steps[1].messages)
        steps += [Step("<ok/>"), Step("<ok/>")]
        result, peer = self.run_against(steps, "<nop/>")
        self.assertEqual(result.status, 0, result)
        connect = CONNECT_ECHO.replace(
            "VEXA response: <state><job",
            "VEXA response: <event><alarm span='pcm2B'/></event>\nVEXA response: <state><job")
        self.assertEqual(result.err, connect + "VEXA command: <nop/>\nVEXA response: <ok/>\n"
                                     "VEXA command: <bye/>\nVEXA response: <ok/>\n")
        self.assertEqual(peer.bodies(), CONNECT_COMMANDS + ["<nop/>", "<bye/>"])

    def test_failsafe_unit_gets_no_queries(self):
        steps = [Step(event("<info reason='failsafe_mode'/>"), "<ok/>"),
                 Step("<error>failsafe</error>"), Step("<ok/>")]
        result, peer = self.run_against(steps, "<query><job id='self'/></query>")
        self.assertEqual(result.status, 0, result)
        self.assertEqual(result.err,
                         "VEXA command: <nop/>\n"
                         "VEXA response: <event><info reason='failsafe_mode'/></event>\n"
                         "VEXA response: <ok/>\n"
                         "VEXA command: <query><job id='self'/></query>\n"
                         "VEXA response: <error>failsafe</error>\n"
                         "VEXA command: <bye/>\nVEXA response: <ok/>\n")
        self.assertEqual(peer.bodies(), ["<nop/>", "<query><job id='self'/></query>", "<bye/>"])

    def test_error_answers_still_end_with_status_0(self):
        cases = [
            ("<frobnicate/>", "<error>unknown command</error>", "<ok/>"),
            ("<nop/>", "<ok/>", "<error>bye refused</error>"),
            ("", "<error>empty</error>", "<ok/>"),   # an empty command is sent as such
        ]
        for command, answer, bye_answer in cases:
            with self.subTest(command=command, answer=answer):
                steps = connect_steps() + [Step(answer), Step(bye_answer)]
                result, peer = self.run_against(steps, command)
                self.assertEqual(result.status, 0, result)
                self.assertEqual(result.err, CONNECT_ECHO +
                                 f"VEXA command: {command}\nVEXA response: {answer}\n"
                                 f"VEXA command: <bye/>\nVEXA response: {bye_answer}\n")
                self.assertEqual(peer.bodies(), CONNECT_COMMANDS + [command, "<bye/>"])

    def test_connection_lost_while_waiting_for_the_answer(self):
        cases = [
            ("hang-up", Step(close=True), ""),
            ("hang-up mid-body",
             Step(b"Content-type: text/xml\r\nContent-length: 50\r\n\r\n<state>", close=True),
             "VEXA response: <state>\n"),
            ("framing error", Step(frame("<ok/>", "text/html")), ""),
        ]
        for what, step, echo in cases:
            with self.subTest(what):
                result, _ = self.run_against(connect_steps() + [step], "<nop/>")
                self.assertTrue(result.paused_in_die, result)
                self.assertEqual(result.err, CONNECT_ECHO + "VEXA command: <nop/>\n" + echo +
                                 "VEXA command: <bye/>\n"
                                 "unexpected failure writing a string to the VEXA\n" + PAUSE)

    def test_unknown_tag_in_the_answer_stops_after_the_echo(self):
        result, _ = self.run_against(connect_steps() + [Step("<foo/>")], "<nop/>")
        self.assertEqual(result.status, harness.ABORT_STATUS, result)
        self.assertIn("VEXA response: <foo/>\ndon't know what this is: foo\n"
                      "Assertion failed: ", result.err)

    def test_no_unit_to_connect_to(self):
        for host in [harness.unused_address(), "no-such-unit.invalid"]:
            with self.subTest(host=host):
                result = harness.run("cmdsend", [host, "<nop/>"])
                self.assertTrue(result.paused_in_die, result)
                self.assertEqual(result.err, "Unable to connect to the VEXA. Giving up.\n" + PAUSE)
                self.assertEqual(result.stdout, b"")


class AgainstVexasim(unittest.TestCase):
    def command_lines(self, err):
        return [line[len("VEXA command: "):] for line in err.splitlines()
                if line.startswith("VEXA command: ")]

    def test_query_of_the_own_job(self):
        with Vexasim() as sim:
            result = harness.run("cmdsend", [sim.address, "<query><job id='self'/></query>"])
        self.assertEqual(result.status, 0, result)
        self.assertEqual(result.stdout, b"")
        commands = self.command_lines(result.err)
        self.assertEqual(len(commands), 5, result)
        self.assertEqual(commands[0], "<nop/>")
        self.assertEqual(commands[1], "<query><job id='self'/></query>")
        self.assertRegex(commands[2], r"^<query><job id='[^']+'/></query>$")
        self.assertEqual(commands[3], "<query><job id='self'/></query>")
        self.assertEqual(commands[4], "<bye/>")
        # Each command is followed by its answer's echo.
        lines = result.err.splitlines()
        for i, line in enumerate(lines[:-1]):
            if line.startswith("VEXA command: "):
                self.assertTrue(lines[i + 1].startswith("VEXA response: "), result)
        self.assertRegex(result.err, r"<controller [^>]*ip_addr='127\.0\.0\.1'")

    def test_refused_command_ends_with_status_0(self):
        with Vexasim() as sim:
            result = harness.run("cmdsend", [sim.address, "<delete><job id='nosuchjob'/></delete>"])
        self.assertEqual(result.status, 0, result)
        self.assertRegex(result.err, r"VEXA command: <delete><job id='nosuchjob'/></delete>\n"
                                     r"VEXA response: <error[^\n]*\n")
        self.assertTrue(result.err.endswith("VEXA command: <bye/>\nVEXA response: <ok/>\n"), result)


if __name__ == "__main__":
    unittest.main()
