# SPDX-License-Identifier: BSD-2-Clause
"""taskinfo, run as the real binary against vexasim and a scripted unit: the usage
text, a job's attributes, a job without any, the silent event handling, and the
error paths with their exit statuses."""

import re
import unittest

import harness
from scripted_peer import ScriptedPeer, Step, connect_steps, event
from vexasim import Client, Vexasim

PAUSE = harness.PAUSE
USAGE_REST = (
    "\n"
    "taskinfo [-v] <VEXA-IP> <id>\n"
    "\n"
    "Query job attributes on a VEXA.\n"
    "\n"
    "-v: print the API commands and responses (verbose)\n"
    "<VEXA-IP> is the VEXA's IP address or hostname\n"
    "<id> is the ID of a job (hint: the 'schedule' resource is a list of jobs)\n"
    "Examples:\n"
    "./taskinfo 172.16.1.10 m2mo3\n")


class Usage(unittest.TestCase):
    def test_wrong_command_lines_print_the_usage_at_once(self):
        for args in ([], ["127.0.0.1"], ["127.0.0.1", "m2mo3", "extra"], ["-x", "127.0.0.1", "j"],
                     ["-", "127.0.0.1", "j"], ["-v", "127.0.0.1"]):
            with self.subTest(args=args):
                result = harness.run("taskinfo", args, timeout=10)
                self.assertFalse(result.paused_in_die)
                harness.assert_usage(self, result, "taskinfo", USAGE_REST)

    def test_unreachable_unit_ends_through_die(self):
        result = harness.run("taskinfo", [harness.unused_address(), "m2mo3"])
        self.assertTrue(result.paused_in_die, result)
        self.assertEqual(result.err, "Unable to connect to the VEXA. Giving up.\n" + PAUSE)


class AgainstTheSimulator(unittest.TestCase):
    def test_job_attributes_in_order_and_a_job_without_any(self):
        with Vexasim() as sim, Client(sim.address) as unit:
            answer = unit.command("<new><connection><pcm_source span='1A' timeslot='1'/>"
                                  "<pcm_sink   span='1B' timeslot='2'/></connection></new>")[1]
            job = re.search(r"id='([^']*)'", answer).group(1)
            controller = re.search(r"<job id='([^']*)'", unit.command(
                "<query><job id='self'/></query>")[1]).group(1)
            raw = unit.command(f"<query><job id='{job}'/></query>")[1]
            pairs = re.findall(r"<attribute name='([^']*)' value='([^']*)'/>", raw)
            self.assertTrue(pairs)
            cases = [
                ([job], "".join(f"{k}={v}\n" for k, v in pairs)),
                ([controller], f"{controller} has no attributes\n"),
            ]
            for args, out in cases:
                with self.subTest(args=args):
                    result = harness.run("taskinfo", [sim.address] + args)
                    self.assertEqual(result.status, 0, result)
                    self.assertEqual(result.out, out)
                    self.assertEqual(result.err, "")

    def test_unknown_job_is_reported_and_exits_minus_one(self):
        with Vexasim() as sim:
            result = harness.run("taskinfo", ["-v", sim.address, "nojob1"])
        self.assertEqual(result.status, harness.USAGE_EXIT, result)
        self.assertFalse(result.paused_in_die)
        commands = re.findall(r"^VEXA command: (.*)$", result.err, re.M)
        self.assertEqual(commands[3:], ["<query><job id='nojob1'/></query>", "<bye/>"])
        self.assertIn("unable to query nojob1\n", result.err)
        self.assertEqual(result.out, "")


class AgainstAScript(unittest.TestCase):
    def test_events_are_silent_and_the_owner_is_not_printed(self):
        answer = ("<state><job id='m2mo3' owner='ctl9'><attribute name='tag' value='3'/>"
                  "<attribute name='state' value='running'/></job></state>")
        steps = connect_steps() + [
            Step(event("<alarm span='pcm1A'/>"), event("<tone name='5' length='80'/>"), answer),
            Step("<ok/>")]
        with ScriptedPeer(steps) as peer:
            result = harness.run("taskinfo", [peer.address, "m2mo3"])
        self.assertEqual(result.status, 0, result)
        self.assertEqual(result.out, "tag=3\nstate=running\n")
        self.assertEqual(result.err, "")
        self.assertEqual(peer.bodies()[3:], ["<query><job id='m2mo3'/></query>", "<bye/>"])

    def test_error_answer_says_goodbye_and_exits_minus_one(self):
        steps = connect_steps() + [Step("<error>no such job</error>"), Step("<ok/>")]
        with ScriptedPeer(steps) as peer:
            result = harness.run("taskinfo", [peer.address, "zz9"])
        self.assertEqual(result.status, harness.USAGE_EXIT, result)
        self.assertEqual(result.err, "unable to query zz9\n")
        self.assertEqual(result.out, "")
        self.assertEqual(peer.bodies()[3:], ["<query><job id='zz9'/></query>", "<bye/>"])


if __name__ == "__main__":
    unittest.main()
