"""bootcfg against vexasim, without restarts: the usage text (whose synopsis leaves
-v out), no unit, and a script that cannot be opened, reported after the switch to
the failsafe image."""

import unittest

import harness
from vexasim import Client, Vexasim

PAUSE = harness.PAUSE
USAGE_REST = (
    "\n"
    "bootcfg <VEXA-IP> <filename>\n"
    "\n"
    "Installs a start script on a VEXA\n"
    "\n"
    "-v: print the API commands and responses (verbose)\n"
    "<VEXA-IP> is the VEXA's IP address or hostname\n"
    "<filename> is a file containing an XML start script\n"
    "\n"
    "Typical invocation: \n"
    "    ./bootcfg 172.16.1.10 /tmp/start.xml\n"
    "\n")


class Usage(unittest.TestCase):
    def test_wrong_command_lines_print_the_usage_and_exit_at_once(self):
        for args in ([], ["127.0.0.1"], ["-x", "127.0.0.1", "s.xml"], ["-", "127.0.0.1", "s.xml"],
                     ["-v", "127.0.0.1"], ["127.0.0.1", "a.xml", "b.xml"]):
            with self.subTest(args=args):
                harness.assert_usage(self, harness.run("bootcfg", args), "bootcfg", USAGE_REST)


class Failures(harness.TempDirTest):
    def test_no_unit(self):
        result = harness.run("bootcfg", [harness.unused_address(), "start.xml"])
        self.assertTrue(result.paused_in_die, result)
        self.assertEqual(result.err, "unable to connect to the specified VEXA\n" + PAUSE)

    def test_a_script_that_cannot_be_opened_stops_after_the_switch_to_failsafe(self):
        missing = self.path("missing.xml")
        with Vexasim("--failsafe") as sim:
            result = harness.run("bootcfg", [sim.address, missing])
            with Client(sim.address) as client:
                _, answer = client.command("<query><resource name='failsafe_image'/></query>")
        self.assertTrue(result.paused_in_die, result)
        self.assertEqual(result.out, "")
        self.assertEqual(result.err, "switching to failsafe\n"
                                     f"installing start script {missing}\n"
                                     "unable to open start script file\n" + PAUSE)
        self.assertIn("<attribute name='busy' value='true'/>", answer)


if __name__ == "__main__":
    unittest.main()
