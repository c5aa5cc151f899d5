# SPDX-License-Identifier: BSD-2-Clause
"""A capture file can be read while sigtap writes it, as a reader following a growing
file does: on Linux with cat, in the Wine pass with a Windows program of the tests'
own (tests/wine/file_reader.cpp), which may open it for reading but not for writing
or deleting while sigtap has it."""

import os
import subprocess
import time
import unittest

import harness
from sigtap_e2e import MTP2_PREFS
from vexasim import Vexasim

SECTION_HEADER = b"\x0a\x0d\x0d\x0a"
SHARING_VIOLATION = 32


def read_while_written(path):
    """What a second program reads of the file now: (its bytes, its error stream)."""
    if harness.UNDER_WINE:
        argv = harness.wine_helper("file_reader") + [path]
    else:
        argv = ["cat", path]
    done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"reading {path} while sigtap writes it failed: {done.stderr!r}")
    return done.stdout, done.stderr.decode().replace("\r\n", "\n")


class ReadWhileWritten(harness.TempDirTest):
    def test_a_second_program_reads_the_capture_sigtap_is_writing(self):
        path = self.path("live.pcapng")
        with Vexasim("--rate", "200") as sim:
            run = harness.Running("sigtap", ["-s", sim.address, "1A", "16", "live.pcapng"],
                                  cwd=self.dir)
            self.assertTrue(run.wait_for_stderr("saving to file live.pcapng\n"), run.stderr_so_far())
            deadline = time.monotonic() + 20
            while os.path.getsize(path) < 2000 and time.monotonic() < deadline:
                time.sleep(0.05)
            seen, reader_err = read_while_written(path)
            time.sleep(0.3)
            still_writing = run.proc.poll() is None
            run.interrupt()
            result = run.finish()
        self.assertTrue(still_writing, result)
        self.assertTrue(seen.startswith(SECTION_HEADER), seen[:16])
        self.assertGreaterEqual(len(seen), 2000)
        with open(path, "rb") as f:
            written = f.read()
        self.assertEqual(written[:len(seen)], seen, "the reader saw what sigtap had written")
        self.assertGreater(len(written), len(seen), "sigtap went on writing after the read")
        self.assertGreater(len(harness.tshark_fields(path, ["frame.number"], MTP2_PREFS)), 10)
        if harness.UNDER_WINE:
            self.assertEqual(reader_err, f"write: refused, error {SHARING_VIOLATION}\n"
                                         f"delete: refused, error {SHARING_VIOLATION}\n")


if __name__ == "__main__":
    unittest.main()
