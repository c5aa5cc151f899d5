# SPDX-License-Identifier: BSD-2-Clause
"""sigtap end to end: where it writes (numbered files, one file, standard output, a
named pipe) and how it rotates. Every file is read back by tshark."""

import datetime
import os
import struct
import subprocess
import time
import unittest
import zoneinfo

import harness
from sigtap_e2e import MTP2_PREFS, PAUSE, packet_count, run_capture, sigtap_args
from vexasim import Vexasim


class Destinations(harness.TempDirTest):
    def start(self, sim, options, channels_and_file, **kw):
        return harness.Running("sigtap", sigtap_args(sim, options, channels_and_file),
                               cwd=self.dir, **kw)

    def test_default_is_numbered_files_until_stopped(self):
        with Vexasim("--rate", "500") as sim:
            run = self.start(sim, [], ["1A", "2A", "16", "isup_capture.pcapng"])
            self.assertTrue(run.wait_for_stderr("saving to file isup_capture.pcapng_00001\n"))
            time.sleep(1)
            run.interrupt()
            result = run.finish()
        self.assertEqual(os.listdir(self.dir), ["isup_capture.pcapng_00001"])
        self.assertGreater(packet_count(self.path("isup_capture.pcapng_00001"), MTP2_PREFS), 10)
        self.assertIn("capturing packets, press ^C to abort\n", result.err)

    def test_rotation_by_packets(self):
        with Vexasim("--rate", "20000") as sim:
            run = self.start(sim, ["-n", "packets:1000"], ["1A", "16", "c.pcapng"])
            self.assertTrue(run.wait_for_stderr("saving to file c.pcapng_00004\n", 30))
            run.interrupt()
            run.finish()
        for n in (1, 2, 3):
            name = self.path(f"c.pcapng_{n:05d}")
            self.assertEqual(packet_count(name, MTP2_PREFS), 1000, name)
            names = harness.tshark_fields(name, ["frame.interface_name"], MTP2_PREFS)
            self.assertEqual({r[0] for r in names}, {"1A:16"})

    def test_packets_and_duration_rotate_by_packets(self):
        with Vexasim("--rate", "100") as sim:
            run = self.start(sim, ["-n", "packets:10", "-n", "duration:5"], ["1A", "16", "c"])
            self.assertTrue(run.wait_for_stderr("saving to file c_00003\n", 10))
            run.interrupt()
            run.finish()
        self.assertEqual(packet_count(self.path("c_00001"), MTP2_PREFS), 10)
        self.assertEqual(packet_count(self.path("c_00002"), MTP2_PREFS), 10)

    def test_rotation_by_duration(self):
        with Vexasim("--rate", "100") as sim:
            run = self.start(sim, ["-n", "duration:1"], ["1A", "16", "d"])
            self.assertTrue(run.wait_for_stderr("saving to file d_00004\n", 10))
            run.interrupt()
            run.finish()
        counts = [packet_count(self.path(f"d_{n:05d}"), MTP2_PREFS) for n in (1, 2, 3)]
        for count in counts:
            self.assertTrue(30 <= count <= 170, counts)

    def test_single_file_and_one_packet(self):
        with Vexasim() as sim:
            result = run_capture(sim, ["-s", "-n", "packets:1"], ["1A", "16", "one.pcap"],
                                 self.dir)
        self.assertEqual(result.status, 0, result)
        self.assertEqual(os.listdir(self.dir), ["one.pcap"])
        self.assertEqual(packet_count(self.path("one.pcap"), MTP2_PREFS), 1)
        self.assertIn("saving to file one.pcap\n", result.err)
        # The section header names the unit's architecture and address.
        with open(self.path("one.pcap"), "rb") as f:
            head = f.read(28 + 64)
        code, length = struct.unpack_from("<HH", head, 24)
        self.assertEqual(code, 4)
        self.assertEqual(head[28:28 + length].decode(),
                         f"sigtap (Melquor vexa2.1 {sim.address})")

    def test_time_suffix(self):
        # A zone named in TZ by its region (an hour or two from UTC): local names show
        # its time. Under Wine the Windows program takes its zone from TZ too.
        cases = [("utc=yes", False, None), ("utc=no", False, None), ("utc=yes", True, None),
                 ("utc=no", False, "Europe/Berlin"), ("utc=yes", False, "Europe/Berlin")]
        for option, single, zone in cases:
            with self.subTest(option=option, single=single, zone=zone):
                for name in os.listdir(self.dir):
                    os.unlink(self.path(name))
                env = dict(os.environ, TZ=zone) if zone else None
                with Vexasim() as sim:
                    opts = ["-t", option, "-n", "packets:2"] + (["-s"] if single else [])
                    run = self.start(sim, opts, ["1A", "16", "capture.pcapng"], env=env)
                    if single:
                        self.assertEqual(run.finish().status, 0)
                    else:
                        self.assertTrue(run.wait_for_stderr("_00002_", 10))
                        run.interrupt()
                        run.finish()
                names = sorted(os.listdir(self.dir))
                if single:
                    self.assertEqual(names, ["capture.pcapng"])
                    continue
                self.assertRegex(names[0], r"^capture\.pcapng_00001_20\d{12}$")
                self.assertRegex(names[1], r"^capture\.pcapng_00002_20\d{12}$")
                if option == "utc=yes":
                    now = datetime.datetime.utcnow()
                elif zone:
                    now = datetime.datetime.now(zoneinfo.ZoneInfo(zone)).replace(tzinfo=None)
                else:
                    now = datetime.datetime.now()
                stamp = datetime.datetime.strptime(names[0][-14:], "%Y%m%d%H%M%S")
                self.assertLess(abs((now - stamp).total_seconds()), 120, names[0])

    def test_standard_output_into_tshark(self):
        with Vexasim("--rate", "1000") as sim:
            sigtap = harness.Running("sigtap", ["-s", "-n", "packets:20", sim.address, "1A", "16",
                                                "-"], stdout=subprocess.PIPE)
            tshark = subprocess.run([harness.tshark(), "-r", "-", "-T", "fields", "-e",
                                     "frame.interface_name"] + MTP2_PREFS,
                                    stdin=sigtap.proc.stdout, capture_output=True, timeout=60)
            result = sigtap.finish()
        self.assertEqual(result.status, 0, result)
        self.assertIn("saving capture to stdout\n", result.err)
        self.assertEqual(tshark.stdout.decode().splitlines(), ["1A:16"] * 20)

    def test_standard_output_with_rotation_stops_at_the_second_file(self):
        with Vexasim("--rate", "1000") as sim:
            with open(self.path("out"), "wb") as out:
                result = harness.Running("sigtap", ["-n", "packets:5", sim.address, "1A", "16",
                                                    "-"], stdout=out).finish()
        self.assertTrue(result.paused_in_die, result)
        self.assertTrue(result.err.endswith(
            "fwrite failed. (Is the output file writeable?)\n" + PAUSE), result)
        self.assertEqual(packet_count(self.path("out"), MTP2_PREFS), 5)

    def test_named_pipe_gets_a_new_reader_for_each_file(self):
        # The name is the test process's own: Windows pipe names are global.
        pipe = harness.PipeReader(f"isup.{os.getpid()}", self.dir)
        files = [self.path("read1"), self.path("read2")]
        with Vexasim("--rate", "1000") as sim:
            run = self.start(sim, ["-n", "packets:5"], ["1A", "16", pipe.pipe_name])
            for path in files:
                pipe.read_file(path)
            run.interrupt()
            result = run.finish()
        self.assertGreaterEqual(result.err.count("saving capture to a windows named pipe\n"), 2)
        for path in files:
            self.assertEqual(harness.tshark_fields(path, ["frame.number"], MTP2_PREFS),
                             [["1"], ["2"], ["3"], ["4"], ["5"]])


if __name__ == "__main__":
    unittest.main()
