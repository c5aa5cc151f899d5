# SPDX-License-Identifier: BSD-2-Clause
"""sigtap when the disk fills up: a capture into a small tmpfs ends with the writer's
message, and the file holds every whole packet written before and ends with the last
one (the write that did not fit is cut off), so that tshark and libpcap read it to its
end without complaint; a first write that fails (/dev/full) ends with the header's
message."""

import os
import struct
import subprocess
import unittest

import harness
from sigtap_e2e import MTP2_PREFS, libpcap_packets, sigtap_args
from vexasim import Vexasim

PCAPNG_FULL = "fwrite failed. (Is the output file writeable?)"
CLASSIC_FULL = "Unable to write packet to the given file. (Is it writeable?)"


def whole_pcapng_packets(data):
    """Enhanced packet blocks that are complete, from the start of a pcapng file, and
    where the last complete block ends."""
    count, at = 0, 0
    while at + 12 <= len(data):
        kind, length = struct.unpack_from("<II", data, at)
        if length < 12 or at + length > len(data):
            break
        count += kind == 6
        at += length
    return count, at


def whole_classic_packets(data):
    count, at = 0, 24
    while at + 16 <= len(data):
        caplen = struct.unpack_from("<I", data, at + 8)[0]
        if at + 16 + caplen > len(data):
            break
        count += 1
        at += 16 + caplen
    return count, at


def tshark_packets(path):
    """The packets tshark reads, even from a file cut short in the middle of one."""
    done = subprocess.run([harness.tshark(), "-r", path, "-T", "fields", "-e", "frame.number"]
                          + MTP2_PREFS, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=60)
    return len(done.stdout.decode().splitlines()), done.stderr.decode()


class SmallDisk:
    """A 64 KB tmpfs in a mount namespace of its own, reached from outside through
    /proc/PID/root of the process that holds the namespace."""

    def __enter__(self):
        self.holder = subprocess.Popen(
            ["unshare", "--mount", "sh", "-c",
             "mount -t tmpfs -o size=64k tmpfs /mnt && echo ready && exec sleep 300"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if self.holder.stdout.readline().strip() != b"ready":
            self.holder.kill()
            raise AssertionError("no tmpfs: " + self.holder.stderr.read().decode())
        self.dir = f"/proc/{self.holder.pid}/root/mnt"
        return self

    def __exit__(self, *exc):
        self.holder.kill()
        self.holder.wait()
        self.holder.stdout.close()
        self.holder.stderr.close()
        return False


@unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0,
                     "a small tmpfs needs root (a mount namespace of its own)")
class DiskFull(unittest.TestCase):
    def capture_until_full(self, options, name):
        with SmallDisk() as disk, Vexasim("--rate", "20000") as sim:
            run = harness.Running("sigtap", sigtap_args(sim, options, ["1A", "16", name]),
                                  cwd=disk.dir)
            result = run.finish(timeout=30)
            path = os.path.join(disk.dir, name)
            with open(path, "rb") as f:
                data = f.read()
            found, complaint = tshark_packets(path)
            # both readers read the file to its end, without complaint
            read = [len(harness.tshark_fields(path, ["frame.number"], MTP2_PREFS)),
                    libpcap_packets(path)]
        return result, data, found, complaint, read

    def test_a_full_disk_ends_the_capture_with_every_whole_packet_kept(self):
        cases = [([], PCAPNG_FULL, whole_pcapng_packets),
                 (["-c"], CLASSIC_FULL, whole_classic_packets)]
        for options, message, whole_packets in cases:
            with self.subTest(options=options):
                result, data, found, complaint, read = self.capture_until_full(options + ["-s"],
                                                                                "c")
                self.assertTrue(result.paused_in_die, result)
                self.assertIn(message + "\n", result.err)
                self.assertGreater(len(data), 60000)  # the disk was full
                self.assertGreater(found, 100, complaint)
                whole, end = whole_packets(data)
                self.assertEqual(found, whole, complaint)
                self.assertEqual(len(data), end, "the file ends with its last whole record")
                self.assertEqual(read, [whole, whole])


class FirstWriteFails(harness.TempDirTest):
    def test_the_header_write_to_a_full_device(self):
        for options in ([], ["-c"]):
            with self.subTest(options=options), Vexasim() as sim:
                result = harness.run("sigtap", sigtap_args(sim, options + ["-s"],
                                                           ["1A", "16", "/dev/full"]),
                                     cwd=self.dir)
                self.assertTrue(result.paused_in_die, result)
                self.assertIn("saving to file /dev/full\n", result.err)
                self.assertIn(PCAPNG_FULL + "\n", result.err)
                self.assertNotIn(CLASSIC_FULL, result.err)


if __name__ == "__main__":
    unittest.main()
