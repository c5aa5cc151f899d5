# SPDX-License-Identifier: BSD-2-Clause
"""bootcfg uploads an empty start script as an upload of length 0 (the unit runs
its failsafe image already, so only the switch back restarts it)."""

import unittest

import harness
from firmware_e2e import start_script, switched
from vexasim import Vexasim


class EmptyScript(harness.TempDirTest):
    def test_an_empty_script_is_an_upload_of_length_zero(self):
        path = self.path("empty.xml")
        open(path, "wb").close()
        with Vexasim("-v", "--failsafe", "--restart-time", "1000") as sim:
            result = harness.run("bootcfg", [sim.address, path], timeout=60)
            script = start_script(sim.address)
            log = sim.stderr()
        self.assertEqual(result.status, 0, result)
        self.assertEqual(result.err, "switching to failsafe\n"
                                     f"installing start script {path}\n" + switched("system"))
        self.assertTrue(result.out.startswith("Inventory:\n  board\n"), result.out)
        self.assertIn("binary/file upload", log)
        self.assertEqual(script, "", "the unit's own script was replaced by nothing")


if __name__ == "__main__":
    unittest.main()
