# SPDX-License-Identifier: BSD-2-Clause
"""dchanterm's command line and set-up against a scripted unit: the usage text, the
end, the span and timeslot checks, the commands in order and the ways set-up fails."""

import unittest

import harness
from dchanterm_e2e import LAPD_LAYER, PAUSE, SET, constant_port
from scripted_peer import ScriptedPeer, Step, connect_steps

USAGE_REST = (
    "\n"
    "dchanterm [-v] <VEXA-IP> <span> <timeslot> [<end>]\n"
    "\n"
    "Enable ISDN LAPD on the specified timeslot.\n"
    "\n"
    "-v: print the API commands and responses (verbose)\n"
    "<VEXA-IP> is the VEXA's IP address or hostname\n"
    "<span> is the E1/T1 interface, e.g. '1A'\n"
    "<timeslot> is the timeslot, 1--31\n"
    "<end> is either 'user' (default) or 'network'\n"
    "Typical use:\n"
    "./dchanterm 172.16.1.10 1A 16\n")
CONNECT = ["<nop/>", "<query><job id='self'/></query>", "<query><job id='ctl7'/></query>"]
SIXTEEN = "ABCDEFGHIJKLMNOP"
NOT_ACCEPTED = "unable to accept socket, timed out (is this host firewalled?)\n" + PAUSE


def run_against(steps, args, options=()):
    """Runs dchanterm against a scripted unit; returns its Result and the commands sent."""
    with ScriptedPeer(steps) as peer:
        result = harness.run("dchanterm", list(options) + [peer.address] + args)
    return result, [constant_port(body) for body in peer.bodies()]


class CommandLine(unittest.TestCase):
    def test_wrong_command_lines_print_the_usage_text(self):
        for args in ([], ["10.0.0.1"], ["10.0.0.1", "1A"], ["10.0.0.1", "1A", "16", "user", "x"],
                     ["-x", "10.0.0.1", "1A", "16"], ["10.0.0.1", "1A", "16", "both"],
                     ["10.0.0.1", "1A", "16", "User"]):
            with self.subTest(args=args):
                harness.assert_usage(self, harness.run("dchanterm", args), "dchanterm", USAGE_REST)

    def test_a_span_name_of_17_characters_is_refused_before_anything_is_sent(self):
        with ScriptedPeer([], timeout=1) as peer:
            result = harness.run("dchanterm", [peer.address, SIXTEEN + "Q", "16"])
        self.assertEqual(result.status, harness.USAGE_EXIT, result)
        self.assertEqual(result.out, "end is user\n")
        self.assertEqual(result.err, f"span name '{SIXTEEN}Q' is longer than 16 characters. "
                                     "Aborting\n")
        self.assertFalse(peer.connected.is_set())


class SetUp(unittest.TestCase):
    def test_timeslots_outside_1_to_31_are_refused_after_layer_1(self):
        """Also: three arguments give the user end, a 16-character span is accepted."""
        cases = [(["1A", "0"], "1A", "end is user\n", 0),
                 (["1A", "32", "network"], "1A", "end is network\n", 32),
                 ([SIXTEEN, "0"], SIXTEEN, "end is user\n", 0)]
        for args, span, first_line, timeslot in cases:
            with self.subTest(args=args):
                result, sent = run_against(connect_steps() + [Step("<ok/>")], args)
                self.assertEqual(result.status, harness.USAGE_EXIT, result)
                self.assertFalse(result.paused_in_die)
                self.assertEqual(result.out, first_line)
                self.assertEqual(result.err, f"valid timeslots are 1--31, not {timeslot}. Aborting\n")
                self.assertEqual(sent, CONNECT + [SET.format(span)])

    def test_the_lapd_layer_job_follows_layer_1(self):
        for args, side in ((["2B", "16"], "user"), (["2B", "7", "network"], "network")):
            with self.subTest(args=args):
                steps = connect_steps() + [Step("<ok/>"), Step("<job id='ldly4' owner='ctl7'/>")]
                result, sent = run_against(steps, args, ["-v"])
                ts = args[1]
                self.assertEqual(sent, CONNECT + [SET.format("2B"),
                                                  LAPD_LAYER.format(side=side, span="2B", ts=ts)])
                self.assertEqual(constant_port("\n".join(harness.commands_sent(result.err))),
                                 "\n".join(sent))
                self.assertTrue(result.err.endswith(NOT_ACCEPTED), result)

    def test_failures_before_the_terminal_end_through_die(self):
        cases = [
            (connect_steps() + [Step("<error reason='no such span'/>")], ["9Z", "16"],
             "<set> command failed (-v shows more information)\n"),
            (connect_steps() + [Step("<ok/>"), Step("<error reason='busy'/>")], ["1A", "16"],
             "starting LAPD failed. (re-run with -v for more information)\n"),
            (connect_steps() + [Step("<ok/>")], ["1A", "16x"],
             "attempted to convert '16x' to an integer\ncan't convert value to an integer\n"),
        ]
        for steps, args, message in cases:
            with self.subTest(args=args, message=message):
                result, _ = run_against(steps, args)
                self.assertTrue(result.paused_in_die, result)
                self.assertTrue(result.err.endswith(message + PAUSE), result)
                self.assertNotIn("lapd started", result.err)

    def test_no_unit_at_the_address(self):
        result = harness.run("dchanterm", [harness.unused_address(), "1A", "16"])
        self.assertEqual(result.out, "end is user\n")
        self.assertEqual(result.err, "Unable to connect to the VEXA. Giving up.\n" + PAUSE)


if __name__ == "__main__":
    unittest.main()
