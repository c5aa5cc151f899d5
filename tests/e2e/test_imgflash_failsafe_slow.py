# SPDX-License-Identifier: BSD-2-Clause
"""imgflash -f installs a failsafe release: the unit already runs its system image
(no restart for the first switch), the unit reports the written image before it
answers the install, and the unit is restarted into the new failsafe image. -v
traces imgflash's own connections, never those of the switches."""

import unittest

import harness
from firmware_e2e import switched, version_report, write_release
from vexasim import Vexasim


class FailsafeInstall(harness.TempDirTest):
    def test_the_failsafe_image_is_written_and_runs(self):
        path = write_release(self.dir, "vexa2_failsafe_10a.vexa")
        with Vexasim("--restart-time", "1000", "--install-time", "300",
                     "--fault", "install-done-first") as sim:
            result = harness.run("imgflash", ["-fv", sim.address, path], timeout=60)
        self.assertEqual(result.status, 0, result)
        self.assertEqual(result.out, version_report("vexa2_system_36b", "vexa2_failsafe_9a") +
                         version_report("vexa2_system_36b", "vexa2_failsafe_10a"))
        err = result.err
        untraced = "".join(line for line in err.splitlines(True)
                           if not line.startswith(("VEXA command: ", "VEXA response: ")))
        self.assertEqual(untraced,
                         "Good: card is running 36b; which is at least the minimum 33a.\n"
                         "switching to system\n"
                         f"installing software image {path}\n" + switched("failsafe"))
        sent = harness.commands_sent(err)
        self.assertIn("<set name='failsafe_image'><attribute name='locked' value='false'/></set>", sent)
        self.assertIn("<install name='failsafe_image'/>", sent)
        self.assertNotIn("<reset><resource name='cpu'/></reset>", sent)
        done = err.index("VEXA response: <event><info reason='install_done'")
        self.assertLess(done, err.index("VEXA response: <ok/>", done - 40))


if __name__ == "__main__":
    unittest.main()
