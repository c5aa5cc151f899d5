# SPDX-License-Identifier: BSD-2-Clause
"""sigtap end to end: readers that do not wait politely. A reader that reopens the named
pipe the moment a file ends, over many rotations, and standard output that is a
non-blocking pipe read slowly. What they read is checked with tshark."""

import os
import subprocess
import sys
import time
import unittest

import harness
from sigtap_e2e import MTP2_PREFS, sigtap_args
from vexasim import Vexasim

# Opens the FIFO again the moment a file ends (and keeps the files only at the end, so
# that nothing slows the reopening down).
QUICK_READER = r"""
import os, sys
fifo, prefix, files = sys.argv[1], sys.argv[2], int(sys.argv[3])
kept = []
for n in range(files):
    fd = os.open(fifo, os.O_RDONLY)
    chunks = []
    while chunk := os.read(fd, 1 << 20):
        chunks.append(chunk)
    os.close(fd)
    kept.append(b"".join(chunks))
for n, data in enumerate(kept):
    with open(f"{prefix}{n:03d}", "wb") as out:
        out.write(data)
"""


class Readers(harness.TempDirTest):
    def test_pipe_reader_that_reopens_at_once(self):
        files, per_file = 30, 200
        os.mkfifo(self.path("cap.fifo"))
        reader = subprocess.Popen([sys.executable, "-c", QUICK_READER, "cap.fifo", "file",
                                   str(files)], cwd=self.dir)
        with Vexasim("--rate", "20000") as sim:
            run = harness.Running("sigtap", sigtap_args(sim, ["-n", f"packets:{per_file}"],
                                                        ["1A", "16", "\\\\.\\pipe\\cap.fifo"]),
                                  cwd=self.dir)
            try:
                reader.wait(timeout=20)
            except subprocess.TimeoutExpired:
                reader.kill()
                reader.wait()
            run.interrupt()
            result = run.finish()
        kept = sorted(n for n in os.listdir(self.dir) if n.startswith("file"))
        self.assertEqual(len(kept), files, f"the reader and sigtap blocked each other: {result}")
        self.assertEqual(reader.returncode, 0)
        # Each file is one pcapng section; read together, section n holds file n.
        with open(self.path("all"), "wb") as together:
            for name in kept:
                with open(self.path(name), "rb") as f:
                    together.write(f.read())
        rows = harness.tshark_fields(self.path("all"), ["frame.section_number",
                                                        "frame.interface_name"], MTP2_PREFS)
        self.assertEqual(rows, [[str(n), "1A:16"] for n in range(1, files + 1)
                                for _ in range(per_file)])
        # The name is the new, empty FIFO of the next file; no temporary is left behind.
        self.assertEqual(sorted(set(os.listdir(self.dir)) - set(kept)), ["all", "cap.fifo"])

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
