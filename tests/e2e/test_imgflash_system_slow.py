# SPDX-License-Identifier: BSD-2-Clause
"""imgflash installs a system release on a vexasim that runs its system image: the
version report, the checks, a real restart into the failsafe image, the install, a
real restart back, and the report of the new version."""

import re
import unittest

import harness
from firmware_e2e import switched, version_report, write_release
from vexasim import Vexasim


class SystemInstall(harness.TempDirTest):
    def test_both_switches_restart_the_unit_and_the_new_version_runs(self):
        path = write_release(self.dir, "vexa2_system_37a.vexa")
        with Vexasim("-v", "--restart-time", "2000", "--install-time", "500") as sim:
            result = harness.run("imgflash", [sim.address, path], timeout=90)
            log = sim.stderr()
        self.assertEqual(result.status, 0, result)
        self.assertEqual(result.out, version_report("vexa2_system_36b", "vexa2_failsafe_9a") +
                         version_report("vexa2_system_37a", "vexa2_failsafe_9a"))
        self.assertEqual(result.err,
                         "Good: card is running 9a; which is at least the minimum 9a.\n" +
                         switched("failsafe") + f"installing software image {path}\n" +
                         switched("system"))
        # The image was written while the failsafe image ran, after it was unlocked.
        steps = [m.group(0) for m in re.finditer(
            r"back up in the \w+ image|<set name='system_image'>.*?</set>"
            r"|binary/filesystem upload|restarting", log)]
        self.assertEqual(steps, ["restarting", "back up in the failsafe image",
                                 "<set name='system_image'><attribute name='locked' value='false'/></set>",
                                 "binary/filesystem upload", "restarting",
                                 "back up in the system image"], log)


if __name__ == "__main__":
    unittest.main()
