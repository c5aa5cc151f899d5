# SPDX-License-Identifier: BSD-2-Clause
"""When Wireshark reads more slowly than the unit sends: the capture says so on its
error output (once each time it falls behind) and in the toolbar's status bar, and
every unit it received is still in the file. A capture that keeps up says nothing
(the other capture tests check its empty error output)."""

import os
import select
import signal
import threading
import time
import unittest

import harness
from extcap_e2e import ScratchWireshark, capture_args
from test_extcap_toolbar import INITIALIZED, frames, open_for_writing
from vexasim import Vexasim

BEHIND = "Wireshark is not keeping up with the unit"


class Behind(ScratchWireshark):
    def test_tshark_behind_a_flood_hears_of_it(self):
        with Vexasim("--flood", "300000") as sim:
            done = self.tshark(capture_args(sim.address, "1A 16", packets=300000), timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        err = done.stderr.decode()
        self.assertEqual(err.count(BEHIND), 1, err)
        self.assertIn("Remove all FISUs", err)
        self.assertEqual(len(harness.tshark_fields(self.path("out.pcapng"), ["frame.number"])),
                         300000)

    @unittest.skipIf(harness.UNDER_WINE, "FIFOs: Wireshark on Windows passes named pipes")
    def test_a_slow_reader_in_the_status_bar(self):
        fifo, pipe_in, pipe_out = (self.path(n) for n in ("data", "control_in", "control_out"))
        for path in (fifo, pipe_in, pipe_out):
            os.mkfifo(path)
        log = self.path("vexa.log")
        with Vexasim("--flood", "2000000") as sim:
            extcap = harness.Running("vexa-extcap", [
                "--capture", "--extcap-interface", "vexa", "--fifo", fifo, "--unit",
                sim.address, "--channels", "1A 16", "--log-file", log,
                "--extcap-control-in", pipe_in, "--extcap-control-out", pipe_out])
            reader = os.open(pipe_out, os.O_RDONLY | os.O_NONBLOCK)
            # Opened without waiting, so that a program that never opens it fails the test
            # instead of holding it up; read blocking once the first data is there.
            data = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
            self.assertTrue(select.select([data], [], [], 10)[0], "no data in the FIFO")
            os.set_blocking(data, True)
            writer = open_for_writing(pipe_in)
            os.write(writer, INITIALIZED)
            slow = True
            received = []

            def read_data():
                while True:
                    chunk = os.read(data, 65536)
                    if not chunk:
                        return
                    received.append(chunk)
                    if slow:
                        time.sleep(0.1)

            thread = threading.Thread(target=read_data)
            thread.start()
            messages, end = b"", time.monotonic() + 4
            while time.monotonic() < end:
                try:
                    messages += os.read(reader, 65536)
                except BlockingIOError:
                    time.sleep(0.05)
            slow = False
            extcap.proc.send_signal(signal.SIGTERM)
            result = extcap.finish(timeout=60)
            thread.join(30)
            for fd in (reader, data, writer):
                os.close(fd)
        self.assertEqual(result.status, -signal.SIGTERM, result)
        status = [text for _, command, text in frames(messages, self) if command == 6]
        self.assertTrue(any(BEHIND in text for text in status), status)
        with open(log) as f:
            self.assertIn(BEHIND, f.read())
        out = self.path("out.pcapng")
        with open(out, "wb") as f:
            f.write(b"".join(received))
        self.assertGreater(len(harness.tshark_fields(out, ["frame.number"])), 1000)


if __name__ == "__main__":
    unittest.main()
