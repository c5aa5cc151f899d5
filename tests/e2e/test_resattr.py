# SPDX-License-Identifier: BSD-2-Clause
"""resattr, run as the real binary against vexasim and a scripted unit: the usage
text, the inventory, a resource's attributes, one attribute, the warning for a
missing one, setting several pairs in one command, the silent event handling, and
the error paths with their exit statuses."""

import re
import unittest

import harness
from scripted_peer import ScriptedPeer, Step, connect_steps, event
from vexasim import Client, Vexasim, resource_attributes

PAUSE = harness.PAUSE
USAGE_REST = (
    "\n"
    "resattr [-v] <VEXA-IP> <resource> [<attribute> [<value>]]\n"
    "\n"
    "Query or set resource parameters on a VEXA.\n"
    "\n"
    "If no <value> is given, just query the VEXA.\n"
    "If a <value> _is_ given, set the attribute to the value.\n"
    "Multiple <attribute> <value> pairs may be given.\n"
    "\n"
    "-v: print the API commands and responses (verbose)\n"
    "<VEXA-IP> is the VEXA's IP address or hostname\n"
    "<resource> is a resource on the VEXA (hint: try 'inventory')\n"
    "<attribute> is one of the resource's attributes\n"
    "Examples:\n"
    "./resattr 172.16.1.10 inventory\n"
    "./resattr 172.16.1.10 eth1\n"
    "./resattr 172.16.1.10 board temperature\n"
    "./resattr 172.16.1.10 pcm1A\n"
    "./resattr 172.16.1.10 pcm1A code_violation\n"
    "./resattr 172.16.1.10 pcm1A status enabled\n"
    "./resattr 172.16.1.10 pcm1A status enabled framing multiframe\n")


class Usage(unittest.TestCase):
    def test_wrong_command_lines_print_the_usage_at_once(self):
        for args in ([], ["-x"], ["-"], ["-v"], ["-v", "-x", "127.0.0.1"], ["-verbose"]):
            with self.subTest(args=args):
                result = harness.run("resattr", args, timeout=10)
                self.assertFalse(result.paused_in_die)
                harness.assert_usage(self, result, "resattr", USAGE_REST)

    def test_unreachable_unit_ends_through_die(self):
        result = harness.run("resattr", [harness.unused_address(), "pcm1A"])
        self.assertTrue(result.paused_in_die, result)
        self.assertEqual(result.err, "Unable to connect to the VEXA. Giving up.\n" + PAUSE)
        self.assertEqual(result.out, "")


class Queries(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Vexasim("--log-bytes", 5000).__enter__()
        cls.unit = Client(cls.sim.address)

    @classmethod
    def tearDownClass(cls):
        cls.unit.close()
        cls.sim.__exit__(None, None, None)

    def ask(self, body):
        return self.unit.command(body)[1]

    def run_resattr(self, *args):
        return harness.run("resattr", [self.sim.address] + list(args))

    def test_inventory_lists_every_resource_name(self):
        names = re.findall(r"<resource name='([^']*)'",
                           self.ask("<query><resource name='inventory'/></query>"))
        self.assertIn("pcm1A", names)
        expected = "".join(n + "\n" for n in names)
        cases = [
            ([], "no resource given, printing inventory\n"),
            (["inventory"], ""),
            (["inventory", "status"], ""),   # an attribute name is ignored here
        ]
        for args, notice in cases:
            with self.subTest(args=args):
                result = self.run_resattr(*args)
                self.assertEqual(result.status, 0, result)
                self.assertEqual(result.out, expected)
                self.assertEqual(result.err, notice)

    def test_resource_prints_all_its_attributes_in_order(self):
        for resource in ("pcm1A", "board", "os"):
            with self.subTest(resource=resource):
                pairs = resource_attributes(
                    self.ask(f"<query><resource name='{resource}'/></query>"))
                self.assertTrue(pairs)
                result = self.run_resattr(resource)
                self.assertEqual(result.status, 0, result)
                self.assertEqual(result.out, "".join(f"{k}={v}\n" for k, v in pairs))
                self.assertEqual(result.err, "")

    def test_one_attribute_or_the_warning_for_a_missing_one(self):
        cases = [
            (["board", "architecture"], "architecture=vexa2.1\n", ""),
            (["pcm1A", "line_code"], "line_code=hdb3\n", ""),
            (["pcm1A", "temperature"], "",
             "Warning: resource pcm1A does not have an attribute called temperature\n"),
        ]
        for args, out, err in cases:
            with self.subTest(args=args):
                result = self.run_resattr(*args)
                self.assertEqual(result.status, 0, result)
                self.assertEqual(result.out, out)
                self.assertEqual(result.err, err)

    def test_schedule_prints_job_id_owner_lines(self):
        job = re.search(r"id='([^']*)' owner='([^']*)'", self.ask(
            "<new><connection><pcm_source span='1A' timeslot='3'/>"
            "<pcm_sink   span='1B' timeslot='4'/></connection></new>"))
        result = self.run_resattr("schedule")
        self.assertEqual(result.status, 0, result)
        self.assertIn(f"{job.group(1)}={job.group(2)}\n", result.out)
        for line in result.out.splitlines():
            self.assertRegex(line, r"^\w+=\w+$")

    def test_text_resource_ends_with_the_whole_text(self):
        result = self.run_resattr("system_log")
        self.assertEqual(result.status, 0, result)
        head, _, text = result.out.partition("log_body=")
        self.assertIn("size=5000\n", head)
        self.assertEqual(len(text), 5000 + 1)   # and the line end printed after it

    def test_verbose_echo_and_goodbye(self):
        for option in ("-v", "-verbose"):
            with self.subTest(option=option):
                result = harness.run("resattr", [option, self.sim.address, "board", "architecture"])
                self.assertEqual(result.status, 0, result)
                self.assertEqual(harness.commands_sent(result.err)[3:],
                                 ["<query><resource name='board'/></query>", "<bye/>"])

    def test_unknown_resource_is_reported_and_exits_minus_one(self):
        result = harness.run("resattr", ["-v", self.sim.address, "pcm9Z"])
        self.assertEqual(result.status, harness.USAGE_EXIT, result)
        self.assertFalse(result.paused_in_die)
        self.assertTrue(result.err.endswith("unable to query pcm9Z\nVEXA command: <bye/>\n"
                                            "VEXA response: <ok/>\n"), result.err)
        self.assertEqual(result.out, "")


class Setting(unittest.TestCase):
    def test_several_pairs_go_in_one_set_command(self):
        with Vexasim() as sim, Client(sim.address) as unit:
            result = harness.run("resattr", ["-v", sim.address, "pcm2C", "status", "enabled",
                                             "line_code", "ami", "framing", "doubleframe"])
            self.assertEqual(result.status, 0, result)
            self.assertEqual(result.out, "")
            self.assertEqual(harness.commands_sent(result.err)[3:], [
                "<set name='pcm2C'><attribute name='status' value='enabled'/>"
                "<attribute name='line_code' value='ami'/>"
                "<attribute name='framing' value='doubleframe'/></set>",
                "<bye/>"])
            pairs = dict(resource_attributes(
                unit.command("<query><resource name='pcm2C'/></query>")[1]))
            self.assertEqual((pairs["status"], pairs["line_code"], pairs["framing"]),
                             ("enabled", "ami", "doubleframe"))

    def test_a_last_attribute_without_value_is_ignored(self):
        with Vexasim() as sim:
            result = harness.run("resattr", ["-v", sim.address, "pcm1A", "status", "enabled",
                                             "framing"])
            self.assertEqual(result.status, 0, result)
            self.assertEqual(harness.commands_sent(result.err)[3],
                             "<set name='pcm1A'><attribute name='status' value='enabled'/></set>")

    def test_refused_set_exits_one_without_goodbye(self):
        with Vexasim() as sim:
            result = harness.run("resattr", ["-v", sim.address, "pcm1A", "status", "framing",
                                             "line_code", "ami"])
            self.assertEqual(result.status, 1, result)
            self.assertFalse(result.paused_in_die)
            self.assertTrue(result.err.endswith("failed to set attributes on pcm1A\n"), result.err)
            self.assertNotIn("<bye/>", result.err)

    def test_too_many_pairs_end_through_die(self):
        with Vexasim() as sim:
            pairs = ["status", "enabled"] * 48     # 99 arguments in all with the rest
            result = harness.run("resattr", [sim.address, "pcm1A"] + pairs + ["status"])
            self.assertTrue(result.paused_in_die, result)
            self.assertEqual(result.err, "Too many name/value pairs. Abort.\n" + PAUSE)
            # One fewer is still set in one command.
            result = harness.run("resattr", [sim.address, "pcm1A"] + pairs)
            self.assertEqual(result.status, 0, result)


class Events(unittest.TestCase):
    def test_events_are_handled_silently(self):
        answer = ("<state><resource name='pcm1A'><attribute name='status' value='enabled'/>"
                  "</resource></state>")
        steps = [Step(event("<alarm span='pcm1A' reason='los'/>"), "<ok/>")] + \
            connect_steps()[1:] + \
            [Step(event("<l1_message name='pcm1A' state='up'/>"), answer),
             Step(event("<alarm span='pcm1B'/>"), "<ok/>")]
        with ScriptedPeer(steps) as peer:
            result = harness.run("resattr", [peer.address, "pcm1A"])
        self.assertEqual(result.status, 0, result)
        self.assertEqual(result.out, "status=enabled\n")
        self.assertEqual(result.err, "")
        self.assertEqual(peer.bodies()[3:], ["<query><resource name='pcm1A'/></query>", "<bye/>"])

    def test_error_answer_to_the_query(self):
        steps = connect_steps() + [Step("<error>no such resource</error>"), Step("<ok/>")]
        with ScriptedPeer(steps) as peer:
            result = harness.run("resattr", [peer.address, "eth7", "speed"])
        self.assertEqual(result.status, harness.USAGE_EXIT, result)
        self.assertEqual(result.err, "unable to query eth7\n")
        self.assertEqual(peer.bodies()[3:], ["<query><resource name='eth7'/></query>", "<bye/>"])


if __name__ == "__main__":
    unittest.main()
