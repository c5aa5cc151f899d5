# SPDX-License-Identifier: BSD-2-Clause
"""The toolbar while capturing, with this test playing Wireshark's side of the two
control pipes: the controls listed in the extcap grammar, nothing sent before
Initialized, then every message framed (sync byte T, 3-byte length, control, command,
payload): a time-stamped logger line per step and per event of the unit, a status-bar
message per layer-1 change or alarm; a pipe that sends garbage or closes is logged and
the capture goes on, whole. Without the pipes nothing of it happens (tshark's case,
which the other capture tests run)."""

import errno
import os
import signal
import struct
import time
import unittest

import extcap_grammar
import harness
from vexasim import Vexasim

INITIALIZED = b"T\x00\x00\x02\x00\x00"


def frames(data, test):
    """The messages of `data`, which must hold whole messages only: (control, command,
    payload)."""
    found, at = [], 0
    while at < len(data):
        test.assertEqual(data[at:at + 1], b"T", data[at:at + 20])
        test.assertGreaterEqual(len(data) - at, 6)
        length = int.from_bytes(data[at + 1:at + 4], "big")
        test.assertGreaterEqual(length, 2)
        test.assertLessEqual(at + 4 + length, len(data), "a message cut short")
        found.append((data[at + 4], data[at + 5], data[at + 6:at + 4 + length].decode()))
        at += 4 + length
    return found


def open_for_writing(fifo, timeout=10):
    """Wireshark's end of the pipe into the program, once the program has opened it."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as error:
            if error.errno != errno.ENXIO or time.monotonic() > deadline:
                raise
            time.sleep(0.05)


@unittest.skipIf(harness.UNDER_WINE, "FIFOs: Wireshark on Windows passes named pipes")
class Toolbar(harness.TempDirTest):
    def test_controls_in_the_interface_list(self):
        result = harness.run("vexa-extcap", ["--extcap-interfaces"])
        self.assertEqual(result.status, 0, result)
        controls = [fields for keyword, fields in extcap_grammar.check(result.out)
                    if keyword == "control"]
        self.assertEqual([(c["number"], c["type"], c["role"]) for c in controls],
                         [("0", "button", "logger"), ("1", "button", "help")])
        self.assertTrue(all(c.get("display") for c in controls))

    def open_wireshark_side(self, pipe_in, pipe_out):
        return os.open(pipe_out, os.O_RDONLY | os.O_NONBLOCK), open_for_writing(pipe_in)

    def read_for(self, fd, seconds):
        data, end = b"", time.monotonic() + seconds
        while time.monotonic() < end:
            try:
                data += os.read(fd, 65536)
            except BlockingIOError:
                pass
            time.sleep(0.05)
        return data

    def start_capture(self, sim, log, name="capture"):
        pipe_in, pipe_out = self.path(f"{name}_in"), self.path(f"{name}_out")
        os.mkfifo(pipe_in)
        os.mkfifo(pipe_out)
        out = self.path(f"{name}.pcapng")
        extcap = harness.Running("vexa-extcap", [
            "--capture", "--extcap-interface", "vexa", "--fifo", out, "--unit", sim.address,
            "--channels", "1A 16", "--log-file", log, "--extcap-control-in", pipe_in,
            "--extcap-control-out", pipe_out])
        reader, writer = self.open_wireshark_side(pipe_in, pipe_out)
        return extcap, out, reader, writer

    def end_capture(self, extcap, out):
        extcap.proc.send_signal(signal.SIGTERM)
        result = extcap.finish()
        self.assertEqual(result.status, -signal.SIGTERM, result)
        self.assertEqual(result.stderr, b"")
        self.assertGreater(len(harness.tshark_fields(out, ["frame.number"])), 10)

    def test_log_and_status_after_initialized(self):
        log = self.path("vexa.log")
        with Vexasim("--rate", "50", "--alarm-every", "300") as sim:
            extcap, out, reader, writer = self.start_capture(sim, log)
            self.assertEqual(self.read_for(reader, 1.5), b"", "sent before Initialized")
            os.write(writer, INITIALIZED)
            got = frames(self.read_for(reader, 1.5), self)
            os.close(writer)
            os.close(reader)
            self.end_capture(extcap, out)
        self.assertEqual({(c, cmd) for c, cmd, _ in got}, {(0, 2), (0, 6)}, got)
        logger = [text for _, command, text in got if command == 2]
        status = [text for _, command, text in got if command == 6]
        for line in logger:
            self.assertRegex(line, r"^\d\d:\d\d:\d\d\.\d{3} .*\n$")
        joined = "".join(logger)
        for step in ("connecting to the unit", "setting up 1 channel(s)", "capturing",
                     "unit event: <event><l1_message", "unit event: <event><mtp2_message",
                     "unit event: <event><alarm"):
            self.assertIn(step, joined)
        self.assertTrue(status)
        self.assertTrue(all("<l1_message" in s or "<alarm" in s for s in status), status)
        self.assertTrue(any("<l1_message" in s for s in status), status)

    def test_garbage_and_closed_pipes_leave_the_capture_running(self):
        for n, garbage in enumerate((b"hello\n", b"T\xff\xff\xff\x00\x00")):
            with self.subTest(garbage=garbage):
                log = self.path(f"vexa{n}.log")
                with Vexasim("--rate", "50", "--alarm-every", "200") as sim:
                    extcap, out, reader, writer = self.start_capture(sim, log, f"garbage{n}")
                    os.write(writer, INITIALIZED + garbage)
                    got = frames(self.read_for(reader, 1), self)
                    self.assertTrue(got)
                    os.close(reader)  # Wireshark's end of the pipe goes
                    size = os.path.getsize(out)
                    time.sleep(1.5)
                    self.assertGreater(os.path.getsize(out), size, "the capture goes on")
                    os.close(writer)
                    self.end_capture(extcap, out)
                with open(log) as f:
                    text = f.read()
                self.assertIn("pipe from Wireshark sent what is not a control message", text)
                self.assertIn("pipe to Wireshark closed", text)

    def test_a_pipe_that_closes_at_once(self):
        log = self.path("vexa.log")
        with Vexasim("--rate", "50") as sim:
            extcap, out, reader, writer = self.start_capture(sim, log)
            os.write(writer, INITIALIZED)
            os.close(writer)
            time.sleep(1.5)
            os.close(reader)
            self.end_capture(extcap, out)
        with open(log) as f:
            self.assertIn("pipe from Wireshark closed", f.read())


if __name__ == "__main__":
    unittest.main()
