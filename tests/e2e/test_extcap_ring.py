# SPDX-License-Identifier: BSD-2-Clause
"""Long unattended captures through the capture interface: Wireshark's own ring buffer
(tshark's -b, which dumpcap runs) keeps the last N files, starts a new one on time or
on size, and every file it keeps is whole; the unit's jobs end with the capture."""

import glob
import os
import re
import unittest

import harness
from extcap_e2e import ScratchWireshark
from sigtap_e2e import libpcap_packets
from test_extcap_capture import monitor_jobs
from vexasim import Vexasim


class RingBuffer(ScratchWireshark):
    def ring_capture(self, sim_options, ring, stop):
        with Vexasim(*sim_options) as sim:
            done = self.tshark(["-i", "vexa", "-o", f"extcap.vexa.unit:{sim.address}",
                                "-o", "extcap.vexa.channels:1A 2A 16"] + ring +
                               ["-a", stop, "-w", "ring.pcapng"])
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertNotIn(b"Error by extcap pipe", done.stderr)
            self.wait_until_stopped(monitor_jobs, sim.address)
            self.assertEqual(self.running_copies(), [])
            self.assertEqual(monitor_jobs(sim.address), [])
        return sorted(glob.glob(self.path("ring_*.pcapng")))

    def assert_whole_and_in_order(self, files):
        last_time = 0.0
        for path in files:
            rows = harness.tshark_fields(path, ["frame.time_epoch", "frame.interface_name"])
            self.assertGreater(len(rows), 0, path)
            self.assertEqual(libpcap_packets(path), len(rows), path)
            self.assertEqual({row[1] for row in rows}, {"1A:16", "2A:16"}, path)
            times = [float(row[0]) for row in rows]
            self.assertGreaterEqual(times[0], last_time, path)
            last_time = times[-1]
        return last_time

    def test_keeps_the_last_files_of_a_period_each(self):
        files = self.ring_capture(["--rate", "50"], ["-b", "files:3", "-b", "duration:2"],
                                  "duration:9")
        self.assertEqual(len(files), 3, files)
        numbers = [int(re.search(r"ring_(\d+)_", f).group(1)) for f in files]
        self.assertGreaterEqual(numbers[0], 2, "older files were removed")
        self.assertEqual(numbers, list(range(numbers[0], numbers[0] + 3)))
        self.assert_whole_and_in_order(files)
        for path in files[:-1]:
            times = [float(row[0]) for row in harness.tshark_fields(path, ["frame.time_epoch"])]
            self.assertLess(times[-1] - times[0], 2.5, path)

    def test_starts_a_new_file_at_its_size(self):
        files = self.ring_capture(["--rate", "200"], ["-b", "files:2", "-b", "filesize:8"],
                                  "duration:6")
        self.assertEqual(len(files), 2, files)
        self.assertGreaterEqual(int(re.search(r"ring_(\d+)_", files[0]).group(1)), 2)
        self.assert_whole_and_in_order(files)
        # a full file ends at the first record past 8 kB
        self.assertGreaterEqual(os.path.getsize(files[0]), 8000)
        self.assertLess(os.path.getsize(files[0]), 8000 + 200)


if __name__ == "__main__":
    unittest.main()
