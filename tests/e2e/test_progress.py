# SPDX-License-Identifier: BSD-2-Clause
"""The progress line of long runs: on a terminal (a pseudo-terminal here) redrawn in place
with carriage returns and erased before the next message; with standard error on a pipe
nothing of it. And sigtap's line at the end of a capture that Ctrl-C or a termination
request stops: its counts are the files' packets and the files written."""

import os
import pty
import re
import signal
import subprocess
import threading
import time
import tty
import unittest

import harness
from replay_e2e import msu, write_pcapng
from sigtap_e2e import MTP2_PREFS, packet_count, sigtap_args
from vexasim import Vexasim


class OnTerminal:
    """A program whose standard error is a pseudo-terminal (raw: its bytes unchanged)."""

    def __init__(self, program, args, cwd=None):
        master, slave = pty.openpty()
        tty.setraw(slave)
        self.proc = subprocess.Popen(harness.command(program) + [str(a) for a in args],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=slave, cwd=cwd)
        os.close(slave)
        self._master = master
        self.err = bytearray()
        self._reader = threading.Thread(target=self._pump, daemon=True)
        self._reader.start()

    def _pump(self):
        while True:
            try:
                chunk = os.read(self._master, 65536)
            except OSError:
                break
            if not chunk:
                break
            self.err.extend(chunk)

    def finish(self, timeout=30):
        out, _ = self.proc.communicate(timeout=timeout)
        self._reader.join(5)
        os.close(self._master)
        return out, bytes(self.err)


def screen_rows(raw):
    """The rows a terminal shows for the bytes: each carriage return goes back to the row's
    start and later characters overwrite earlier ones. Trailing spaces are dropped."""
    rows = []
    for line in raw.decode().split("\n"):
        row, column = [], 0
        for character in line:
            if character == "\r":
                column = 0
                continue
            if column < len(row):
                row[column] = character
            else:
                row.append(character)
            column += 1
        rows.append("".join(row).rstrip(" "))
    return rows


@unittest.skipIf(harness.UNDER_WINE, "a pseudo-terminal is not a Windows console")
class Terminal(harness.TempDirTest):
    def check_cleared(self, err, prefix, messages):
        """The line was drawn, every row shows a whole message, and no row holds what is
        left of a progress line."""
        self.assertIn(b"\r" + prefix.encode(), err)
        rows = [row for row in screen_rows(err) if not re.match(harness.TIMESTAMP, row)]
        expected = messages.split("\n")
        self.assertEqual(rows[-len(expected):], expected, err)
        for line in re.findall(rb"\r[^\r\n]*", err):
            self.assertLess(len(line), 81, line)

    def test_tsinject_shows_the_octets_played_and_the_time_left(self):
        path = self.path("data")
        with open(path, "wb") as f:
            f.write(bytes(i % 251 for i in range(64000)))
        with Vexasim("--line-speed", "20") as sim:
            run = OnTerminal("tsinject", [sim.address, "1A", "7", path], cwd=self.dir)
            out, err = run.finish()
            piped = harness.run("tsinject", [sim.address, "1A", "7", path])
        self.assertEqual(run.proc.returncode, 0, err)
        self.assertEqual(out, b"")
        # On a terminal the line takes the place of the counts.
        self.check_cleared(err, "playing: ", "wrote 64000 octets to the <player>\nall done\n")
        self.assertRegex(err, rb"\rplaying: [0-9.]+ kB of 64\.0 kB, 0:0\d left")
        counts = "".join(f"{n} " for n in range(0, 64000, 1600))
        self.assertEqual(piped.err, counts + "wrote 64000 octets to the <player>\nall done\n")

    def test_tsrecord_shows_the_time_recorded(self):
        played = self.path("played")
        with open(played, "wb") as f:
            f.write(bytes(i % 251 for i in range(16000)))
        with Vexasim() as sim:
            run = OnTerminal("tsrecord", ["-d", "2", sim.address, "1A", "3", "r.raw"],
                             cwd=self.dir)
            end = time.monotonic() + 10
            while (b"recording, press" not in run.err and run.proc.poll() is None
                   and time.monotonic() < end):
                threading.Event().wait(0.1)
            player = harness.run("tsinject", [sim.address, "1A", "3", played])
            out, err = run.finish()
        self.assertEqual(player.status, 0, player)
        self.assertEqual(run.proc.returncode, 0, err)
        self.assertEqual(out, b"r.raw: 16000 octets, 2.000 seconds\n")
        self.check_cleared(err, "recording: ", "recording, press ^C to stop\n")
        self.assertRegex(err, rb"\rrecording: 0:0[01] of 0:02 recorded, [0-9.]+ (kB|B)")

    def test_pcapsend_shows_the_msus_sent_of_the_selection_and_the_rate(self):
        path = self.path("c.pcapng")
        write_pcapng(path, 140, [msu(20, i) for i in range(700)])
        with Vexasim() as sim:
            run = OnTerminal("pcapsend", ["-f", "-r", "500", "-i", "101-", sim.address, path,
                                          "1A", "17"])
            out, err = run.finish()
        self.assertEqual(run.proc.returncode, 0, err)
        self.assertEqual(out, b"")
        self.assertRegex(err, rb"\rreplaying: \d+ of 600 MSUs sent, \d+ a second")
        rows = screen_rows(err)
        self.assertRegex(rows[-3], r"^MSUs sent: 600 in [0-9.]+ s \([0-9.]+ a second\); "
                         r"skipped: FISUs 0, LSSUs 0, too short 0$")
        self.assertEqual(rows[-2:], ["packet bytes replayed: 12000. Sleeping to drain buffers.",
                                     ""])
        for line in re.findall(rb"\rreplaying[^\r\n]*", err):
            self.assertLess(len(line), 81, line)

    def test_sigtap_status_line_and_its_end(self):
        with Vexasim("--rate", "200") as sim:
            run = OnTerminal("sigtap", sigtap_args(sim, ["-n", "packets:150"], ["1A", "16", "f"]),
                             cwd=self.dir)
            pause = threading.Event()
            end = time.monotonic() + 10
            while (b"files written" not in run.err and run.proc.poll() is None
                   and time.monotonic() < end):
                pause.wait(0.1)
            pause.wait(2.2)
            run.proc.send_signal(signal.SIGINT)
            out, err = run.finish()
        self.assertEqual(run.proc.returncode, -signal.SIGINT, err)
        files = sorted(name for name in os.listdir(self.dir) if name.startswith("f_"))
        packets = sum(packet_count(self.path(name), MTP2_PREFS) for name in files)
        self.assertGreater(len(files), 1)
        saving = "".join(f"saving to file {name}\n" for name in files)
        self.check_cleared(err, "", saving +
                           f"{packets} packets captured, {len(files)} files written\n")
        self.assertRegex(err, rb"\r\d+ packets? captured, \d+ files? written, \d+ packets/s")


class EndOfCapture(harness.TempDirTest):
    @unittest.skipIf(harness.UNDER_WINE, "Wine's console events are not signals")
    def test_the_last_line_counts_the_packets_and_files(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            for options, kind in (([], "one"), (["-n", "packets:40"], "rot")):
                name = f"{kind}{int(sig)}"
                with self.subTest(signal=sig, options=options):
                    with Vexasim("--rate", "200") as sim:
                        run = harness.Running("sigtap", sigtap_args(sim, options, ["1A", "16", name]),
                                              cwd=self.dir)
                        self.assertTrue(run.wait_for_stderr("saving to file"), run.stderr_so_far())
                        threading.Event().wait(1)
                        run._signal(sig)
                        result = run.finish()
                    self.assertEqual(result.status, -sig, result)
                    files = sorted(f for f in os.listdir(self.dir) if f.startswith(name + "_"))
                    packets = sum(packet_count(self.path(f), MTP2_PREFS) for f in files)
                    self.assertGreater(packets, 0)
                    plural = "" if len(files) == 1 else "s"
                    self.assertTrue(result.err.endswith(
                        f"\n{packets} packets captured, {len(files)} file{plural} written\n"),
                        result)
                    self.assertNotIn("\r", result.err)


if __name__ == "__main__":
    unittest.main()
