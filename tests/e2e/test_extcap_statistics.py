# SPDX-License-Identifier: BSD-2-Clause
"""The capture interface's statistics in the file: an interface statistics block per
channel every 10 seconds and at the end, with the capture's start, the time of the
block and the packets of that channel written before it, as Wireshark's Capture File
Properties and capinfos read them."""

import re
import signal
import subprocess
import time
import unittest

import harness
from extcap_e2e import ScratchWireshark, statistics_in_order, wait_for_size
from vexasim import Vexasim


class Statistics(ScratchWireshark):
    def assert_counts_match(self, blocks):
        for block in blocks:
            self.assertEqual(block["isb_ifrecv"], block["packets_before"], block)
            self.assertLessEqual(block["isb_starttime"], block["isb_endtime"], block)
            self.assertEqual(block["isb_endtime"], block["time"], block)
            # the simulated unit reports no lost units: no drop count is made up
            self.assertNotIn("isb_ifdrop", block)

    def test_the_end_of_a_capture_counts_every_packet(self):
        out = self.path("direct.pcapng")
        with Vexasim("--rate", "200") as sim:
            started = time.time() * 1000
            extcap = harness.Running("vexa-extcap", [
                "--capture", "--extcap-interface", "vexa", "--fifo", out, "--unit",
                sim.address, "--channels", "1A 2A 16"])
            wait_for_size(out, 3000)
            extcap.proc.send_signal(signal.SIGTERM)
            result = extcap.finish()
            ended = time.time() * 1000
        self.assertEqual(result.status, -signal.SIGTERM, result)
        blocks = statistics_in_order(out)
        self.assertEqual([b["interface"] for b in blocks], [0, 1])
        self.assert_counts_match(blocks)
        for block in blocks:
            self.assertGreater(block["isb_ifrecv"], 0)
            self.assertLessEqual(started - 1000, block["isb_starttime"])
            self.assertLessEqual(block["isb_endtime"], ended + 1000)
        rows = harness.tshark_fields(out, ["frame.interface_id"])
        self.assertEqual(sum(b["isb_ifrecv"] for b in blocks), len(rows))

    def test_blocks_every_ten_seconds_reach_tsharks_file(self):
        """Through tshark and dumpcap, which may end their file before the last blocks
        arrive: the blocks of the 10th second are there, and capinfos counts them."""
        with Vexasim("--rate", "50") as sim:
            done = self.tshark(["-i", "vexa", "-o", f"extcap.vexa.unit:{sim.address}",
                                "-o", "extcap.vexa.channels:1A 2A 16", "-a", "duration:13",
                                "-w", "out.pcapng"])
        self.assertEqual(done.returncode, 0, done.stderr)
        out = self.path("out.pcapng")
        blocks = statistics_in_order(out)
        self.assertGreaterEqual(len(blocks), 2, blocks)
        self.assertEqual([b["interface"] for b in blocks[:2]], [0, 1])
        self.assert_counts_match(blocks)
        for block in blocks[:2]:
            self.assertGreater(block["isb_ifrecv"], 0)
            self.assertAlmostEqual(block["isb_endtime"] - block["isb_starttime"], 10000,
                                   delta=1500)
        info = subprocess.run(["capinfos", out], stdout=subprocess.PIPE, check=True,
                              stderr=subprocess.PIPE, text=True).stdout
        entries = [int(n) for n in re.findall(r"Number of stat entries = (\d+)", info)]
        self.assertEqual(len(entries), 2, info)
        self.assertTrue(all(n >= 1 for n in entries), info)
        rows = harness.tshark_fields(out, ["frame.interface_id"])
        self.assertGreater(len(rows), sum(b["isb_ifrecv"] for b in blocks[:2]))


if __name__ == "__main__":
    unittest.main()
