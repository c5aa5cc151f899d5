# SPDX-License-Identifier: BSD-2-Clause
"""sigtap's capture with every fallible system call failed in turn, in the manner of a
torture test: a short capture (-s -n packets:50) is run once to count the calls it
makes, then once per call with that call failing (tests/torture/syscall_shim.c). Each
run must end as the program says, without a crash, a hang or a sanitizer report, and
what it wrote (a file, or what a reader of its named pipe got) must hold every packet
received before the failure, readable by tshark. The test files name the destination."""

import concurrent.futures
import os
import shutil
import struct
import subprocess
import tempfile
import threading
import time
import unittest

import harness
from sigtap_e2e import MTP2_PREFS, sigtap_args
from vexasim import Vexasim

LIMIT = 50
# A call made more often than this is failed at this many places spread over the run.
MOST_RUNS_PER_CALL = 1000
WRITES = {"write", "writev"}


def records_received(log_dir):
    """Complete data-stream records in what the program received on its data
    connection (the stream that is not the framed control connection)."""
    for name in os.listdir(log_dir):
        with open(os.path.join(log_dir, name), "rb") as f:
            data = f.read()
        if data.startswith(b"Content-type:"):
            continue
        count, at = 0, 0
        while at + 2 <= len(data):
            length = struct.unpack_from(">H", data, at)[0]
            if at + 2 + length > len(data):
                break
            count += 1
            at += 2 + length
        return count
    return 0


def ended_as_defined(result):
    """An exit, die's pause, or an assertion stop (its report, then abort)."""
    if result.status >= 0 or result.paused_in_die:
        return True
    return result.status == -6 and "Assertion failed: " in result.err


def last_words(result):
    lines = [l for l in result.err.splitlines() if l and not l.startswith(("torture:", "Press ^c"))]
    return lines[-1] if lines else ""


def record(call, number, result, found, expected):
    """With VEXA_TORTURE_TABLE=PATH, one line per run: the call failed, how the program
    ended, packets in its file against packets received."""
    path = os.environ.get("VEXA_TORTURE_TABLE")
    if path:
        status = "die" if result.paused_in_die else result.status
        with open(path, "a") as f:
            f.write(f"{call}\t{number}\t{status}\t{found}\t{expected}\t{last_words(result)}\n")


class PipeCopier:
    """The reader of sigtap's named pipe: copies what comes through the FIFO NAME in
    `work` to `copy`, once sigtap has made the FIFO."""

    def __init__(self, work, name, copy):
        self.fifo, self.copy = os.path.join(work, name), copy
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._copy, daemon=True)
        self.thread.start()

    def _copy(self):
        while not os.path.exists(self.fifo):
            if self.done.wait(0.005):
                return
        with open(self.fifo, "rb") as f, open(self.copy, "wb") as out:
            shutil.copyfileobj(f, out)

    def finish(self):
        """After sigtap has ended: a reader still waiting for a writer is let go."""
        self.done.set()
        if self.thread.is_alive() and os.path.exists(self.fifo):
            try:
                os.close(os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass
        self.thread.join(10)


class Torture(unittest.TestCase):
    pipe = False  # where sigtap writes: a file, or a named pipe read by the test

    def capture(self, sim, work, extra):
        """Runs the capture; returns how it ended and the path of what it wrote."""
        os.makedirs(os.path.join(work, "log"))
        name = "\\\\.\\pipe\\c.pcapng" if self.pipe else "c.pcapng"
        written = os.path.join(work, "read.pcapng" if self.pipe else "c.pcapng")
        copier = PipeCopier(work, "c.pcapng", written) if self.pipe else None
        run = harness.Running("sigtap", sigtap_args(sim, ["-s", "-n", f"packets:{LIMIT}"],
                                                    ["1A", "16", name]),
                              cwd=work, env=harness.shim_environment(
                                  dict(extra, VEXA_RECV_LOG=os.path.join(work, "log"))))
        result = run.finish(timeout=30)
        if copier:
            copier.finish()
        return result, written

    def counted_calls(self, sim):
        work = tempfile.mkdtemp(prefix="vexa-torture-")
        self.addCleanup(shutil.rmtree, work, True)
        result, _ = self.capture(sim, work, {"VEXA_COUNT": os.path.join(work, "counts")})
        self.assertEqual(result.status, 0, result)
        with open(os.path.join(work, "counts")) as f:
            counts = {name: int(n) for name, n in (line.split() for line in f)}
        return {name: n for name, n in counts.items() if n > 0}

    def failed_run(self, sim, call, number):
        """Runs with the call failing; returns a problem found, or None."""
        work = tempfile.mkdtemp(prefix="vexa-torture-")
        try:
            result, path = self.capture(sim, work, {"VEXA_FAIL": f"{call}:{number}"})
            where = f"{call} call {number}: {result!r}"
            if result.timed_out:
                return "hung at " + where
            if "Sanitizer" in result.err or not ended_as_defined(result):
                return "crashed at " + where
            if not os.path.exists(path):
                record(call, number, result, None, None)
                return None
            done = subprocess.run([harness.tshark(), "-r", path, "-T", "fields",
                                   "-e", "frame.number"] + MTP2_PREFS,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
            if os.path.getsize(path) > 0 and done.returncode != 0:
                return f"tshark cannot read the file at {where}: {done.stderr.decode()}"
            found = len(done.stdout.splitlines())
            expected = min(LIMIT, records_received(os.path.join(work, "log")))
            record(call, number, result, found, expected)
            if found > expected or (call not in WRITES and found < expected):
                return f"{found} packets in the file, {expected} received, at {where}"
            return None
        finally:
            shutil.rmtree(work, True)

    def fail_every_call(self, needed):
        with Vexasim("--rate", "500") as sim:  # a few units per receive
            counts = self.counted_calls(sim)
            for call in needed:
                self.assertIn(call, counts)
            self.assertTrue(WRITES & counts.keys(), counts)
            runs = []
            for call, count in counts.items():
                step = max(1, count // MOST_RUNS_PER_CALL)
                runs += [(call, n) for n in range(1, count + 1, step)]
            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                problems = [p for p in pool.map(lambda r: self.failed_run(sim, *r), runs) if p]
        self.assertEqual(problems, [])
