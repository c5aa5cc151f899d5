# SPDX-License-Identifier: BSD-2-Clause
"""bootcfg against vexasim, without restarts: the usage text (whose synopsis leaves
-v out), no unit, and scripts that cannot be opened, sized or sent whole, refused
before the switch to the failsafe image."""

import os
import unittest

import harness
from firmware_e2e import sparse_file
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
        script = self.path("start.xml")
        with open(script, "wb") as f:
            f.write(b"<start/>")
        result = harness.run("bootcfg", [harness.unused_address(), script])
        self.assertTrue(result.paused_in_die, result)
        self.assertEqual(result.err, "unable to connect to the specified VEXA\n" + PAUSE)

    def test_scripts_that_cannot_be_installed_stop_before_the_switch_to_failsafe(self):
        os.mkdir(self.path("scripts"))
        cases = [
            ("a missing file", self.path("missing.xml"), "unable to open start script file"),
            ("a directory", self.path("scripts"), "unable to open start script file"),
            # An upload's length is an int: these were cut (4 GiB + 100 bytes became
            # 100) or not sized where a long is 32 bits.
            ("4 GiB and 100 bytes", sparse_file(self.path("huge.xml"), (4 << 30) + 100),
             "start script file is too large"),
            ("2.5 GB", sparse_file(self.path("large.xml"), 2_500_000_000),
             "start script file is too large"),
        ]
        for what, path, message in cases:
            with self.subTest(what):
                with Vexasim("-v") as sim:
                    result = harness.run("bootcfg", [sim.address, path])
                    with Client(sim.address) as client:
                        _, answer = client.command("<query><resource name='system_image'/></query>")
                    log = sim.stderr()
                self.assertTrue(result.paused_in_die, result)
                self.assertEqual(result.out, "")
                self.assertEqual(result.err, message + "\n" + PAUSE)
                self.assertIn("<attribute name='busy' value='true'/>", answer)
                self.assertNotIn("<set", log)
                self.assertNotIn("<install", log)


if __name__ == "__main__":
    unittest.main()
