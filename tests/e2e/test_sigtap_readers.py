"""sigtap end to end: readers that do not wait politely. Standard output that is a
non-blocking pipe read slowly. What they read is checked with tshark."""

import os
import time
import unittest

import harness
from sigtap_e2e import MTP2_PREFS, sigtap_args
from vexasim import Vexasim


class Readers(harness.TempDirTest):
    def test_non_blocking_standard_output_read_slowly(self):
        packets = 5000
        read_end, write_end = os.pipe()
        os.set_blocking(write_end, False)
        with Vexasim("--rate", "20000") as sim:
            run = harness.Running("sigtap", sigtap_args(sim, ["-s", "-n", f"packets:{packets}"],
                                                        ["1A", "16", "-"]), stdout=write_end)
            os.close(write_end)
            time.sleep(1)   # sigtap meanwhile fills the pipe
            received = bytearray()
            while chunk := os.read(read_end, 4096):
                received += chunk
                time.sleep(0.002)
            os.close(read_end)
            result = run.finish()
        self.assertEqual(result.status, 0, result)
        self.assertIn("saving capture to stdout\n", result.err)
        with open(self.path("out"), "wb") as f:
            f.write(received)
        self.assertEqual(len(harness.tshark_fields(self.path("out"), ["frame.number"],
                                                   MTP2_PREFS)), packets)


if __name__ == "__main__":
    unittest.main()
