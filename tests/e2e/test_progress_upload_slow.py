# SPDX-License-Identifier: BSD-2-Clause
"""imgflash's upload line on a terminal (a pseudo-terminal): the bytes sent of the
release's, the rate and the time left, erased before the image switch's messages, which
stay as they are on a pipe."""

import re
import unittest

import harness
from firmware_e2e import switched, version_report, write_release
from test_progress import OnTerminal, screen_rows
from vexasim import Vexasim


@unittest.skipIf(harness.UNDER_WINE, "a pseudo-terminal is not a Windows console")
class Upload(harness.TempDirTest):
    def test_the_upload_line_is_drawn_and_erased(self):
        path = write_release(self.dir, "vexa2_system_37a.vexa", body=bytes(3_000_000))
        with Vexasim("--restart-time", "2000", "--install-time", "500") as sim:
            run = OnTerminal("imgflash", [sim.address, path])
            out, err = run.finish(timeout=90)
        self.assertEqual(run.proc.returncode, 0, err)
        self.assertEqual(out.decode(), version_report("vexa2_system_36b", "vexa2_failsafe_9a") +
                         version_report("vexa2_system_37a", "vexa2_failsafe_9a"))
        # Over loopback the whole release may be sent before a rate can be measured: the
        # time left is then "?".
        self.assertRegex(err, rb"\ruploading: [0-9.]+ [kM]B of 3\.0 MB, [0-9.]+ [kMG]?B/s, "
                              rb"(\d+:\d\d|\?) left")
        self.assertIn(b"\ruploading: 3.0 MB of 3.0 MB, ", err)
        expected = ("Good: card is running 9a; which is at least the minimum 9a.\n" +
                    switched("failsafe") + f"installing software image {path}\n" +
                    switched("system"))
        self.assertEqual(screen_rows(err), expected.split("\n"), err)
        for line in re.findall(rb"\r[^\r\n]*", err):
            self.assertLess(len(line), 81, line)


if __name__ == "__main__":
    unittest.main()
