# SPDX-License-Identifier: BSD-2-Clause
"""sigtap's LAPD monitor on the timeslot dchanterm runs on captures the data link the
simulated unit runs there: SABME, UA and the I frames carrying "hello world" both
ways, with nothing malformed, as tshark reads them."""

import glob
import unittest

import harness
from dchanterm_e2e import HELLO, run_until
from vexasim import Vexasim

HELLO_WORLD = b"hello world".hex()
# The I frames carry "hello world", which is no Q.931 message: read them as data.
AS_DATA = ["--disable-protocol", "q931"]


class Capture(harness.TempDirTest):
    def test_the_exchange_is_captured_as_lapd(self):
        with Vexasim("--rate", "5") as sim:
            sigtap = harness.Running("sigtap", ["-p", "lapd", sim.address, "1A", "16", "cap"],
                                     cwd=self.dir)
            self.assertTrue(sigtap.wait_for_stderr("capturing packets, press ^C to abort"),
                            sigtap.stderr_so_far())
            terminal = run_until([sim.address, "1A", "16"], HELLO)
            sigtap.interrupt()
            capture = sigtap.finish()
        self.assertIn(HELLO, terminal.out)
        files = glob.glob(self.path("cap*"))
        self.assertEqual(len(files), 1, capture)
        rows = harness.tshark_fields(files[0], ["_ws.col.Info", "lapd.control.n_s", "data.data"],
                                     AS_DATA)
        hellos = [n for n, row in enumerate(rows) if row[2] == HELLO_WORLD]
        self.assertEqual(len(hellos), 2, rows)  # sent by the layer, echoed by the peer
        self.assertEqual([rows[n][1] for n in hellos], ["0", "0"])
        before = [row[0] for row in rows[hellos[0] - 2:hellos[0]]]
        self.assertEqual(len(before), 2, rows)
        self.assertIn("func=SABME", before[0])
        self.assertIn("func=UA", before[1])
        malformed = harness.tshark_fields(files[0], ["frame.number"], AS_DATA + ["-Y", "_ws.malformed"])
        self.assertEqual(malformed, [])


if __name__ == "__main__":
    unittest.main()
