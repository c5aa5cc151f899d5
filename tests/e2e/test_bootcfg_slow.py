# SPDX-License-Identifier: BSD-2-Clause
"""bootcfg through real restarts of vexasim: a unit running its system image is
switched to the failsafe image (its restart takes longer than the first wait, so
the reboot wait tries again), the script uploaded there (-v traces that upload
only), the unit switched back, the inventory printed; the script survives."""

import re
import unittest

import harness
from firmware_e2e import start_script, switched
from vexasim import Vexasim

SCRIPT = b"<script>\n  <set name='pcm1A'><attribute name='status' value='enabled'/></set>\n</script>\n"
class Upload(harness.TempDirTest):
    def test_the_script_goes_in_while_failsafe_runs_and_the_inventory_is_printed(self):
        path = self.path("start.xml")
        with open(path, "wb") as f:
            f.write(SCRIPT)
        with Vexasim("-v", "--restart-time", "11500") as sim:
            result = harness.run("bootcfg", ["-v", sim.address, path], timeout=90)
            log = sim.stderr()
            script = start_script(sim.address)
        self.assertEqual(result.status, 0, result)
        lines = result.out.splitlines()
        self.assertEqual(lines[0], "Inventory:")
        for name in ("board", "system_image", "failsafe_image", "start_script", "pcm1A", "pcm4D"):
            self.assertIn("  " + name, lines)
        self.assertTrue(all(line.startswith("  ") for line in lines[1:]), result.out)
        untraced = "".join(line for line in result.err.splitlines(True)
                           if not line.startswith(("VEXA command: ", "VEXA response: ")))
        self.assertEqual(untraced, switched("failsafe") +
                         f"installing start script {path}\n" + switched("system"))
        self.assertIn("<install name='start_script'/>", harness.commands_sent(result.err))
        self.assertNotIn("<reset><resource name='cpu'/></reset>", harness.commands_sent(result.err))
        # The upload came between the two restarts, while the failsafe image ran.
        order = re.findall(r"back up in the \w+ image|binary/file upload", log)
        self.assertEqual(order, ["back up in the failsafe image", "binary/file upload",
                                 "back up in the system image"], log)
        self.assertEqual(script, SCRIPT.decode())


if __name__ == "__main__":
    unittest.main()
