# SPDX-License-Identifier: BSD-2-Clause
"""imgflash -n skips every release check, but still reports the versions and
switches the unit: a release the checks would refuse is installed."""

import unittest

import harness
from firmware_e2e import switched, version_report, write_release
from vexasim import Vexasim


class NoChecks(harness.TempDirTest):
    def test_an_unreasonable_release_is_installed_with_both_reports_and_switches(self):
        path = write_release(self.dir, "vexa3_system_40a.vexa")
        with Vexasim("-v", "--failsafe", "--restart-time", "1000", "--install-time", "200") as sim:
            result = harness.run("imgflash", ["-n", sim.address, path], timeout=60)
            log = sim.stderr()
        self.assertEqual(result.status, 0, result)
        self.assertEqual(result.out, version_report("vexa2_system_36b", "vexa2_failsafe_9a") +
                         version_report("vexa3_system_40a", "vexa2_failsafe_9a"))
        self.assertEqual(result.err, "switching to failsafe\n"
                                     f"installing software image {path}\n" + switched("system"))
        self.assertNotIn("name='board'", log)


if __name__ == "__main__":
    unittest.main()
