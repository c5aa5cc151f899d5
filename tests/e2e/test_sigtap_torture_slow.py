"""sigtap's capture with every fallible system call failed in turn, in the manner of a
torture test: a short capture (-s -n packets:50) is run once to count the calls it
makes, then once per call with that call failing (tests/torture/fail_calls.c). Each
run must end as the program says, without a crash, a hang or a sanitizer report, and
its file must hold every packet received before the failure, readable by tshark."""

import concurrent.futures
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

import harness
from sigtap_e2e import MTP2_PREFS, sigtap_args
from vexasim import Vexasim

LIMIT = 50
SHIM = harness.binary("vexa_fail_calls.so")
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


def environment(extra):
    env = dict(os.environ, LD_PRELOAD=SHIM, **extra)
    # The shim comes before the sanitizer runtime in the list of loaded libraries.
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
    return env


def record(call, number, result, found, expected):
    """With VEXA_TORTURE_TABLE=PATH, one line per run: the call failed, how the program
    ended, packets in its file against packets received."""
    path = os.environ.get("VEXA_TORTURE_TABLE")
    if path:
        status = "die" if result.paused_in_die else result.status
        with open(path, "a") as f:
            f.write(f"{call}\t{number}\t{status}\t{found}\t{expected}\t{last_words(result)}\n")


class Torture(unittest.TestCase):
    def capture(self, sim, work, extra):
        os.makedirs(os.path.join(work, "log"))
        run = harness.Running("sigtap", sigtap_args(sim, ["-s", "-n", f"packets:{LIMIT}"],
                                                    ["1A", "16", "c.pcapng"]),
                              cwd=work, env=environment(
                                  dict(extra, VEXA_RECV_LOG=os.path.join(work, "log"))))
        return run.finish(timeout=30)

    def counted_calls(self, sim):
        work = tempfile.mkdtemp(prefix="vexa-torture-")
        self.addCleanup(shutil.rmtree, work, True)
        result = self.capture(sim, work, {"VEXA_COUNT": os.path.join(work, "counts")})
        self.assertEqual(result.status, 0, result)
        with open(os.path.join(work, "counts")) as f:
            counts = {name: int(n) for name, n in (line.split() for line in f)}
        return {name: n for name, n in counts.items() if n > 0}

    def failed_run(self, sim, call, number):
        """Runs with the call failing; returns a problem found, or None."""
        work = tempfile.mkdtemp(prefix="vexa-torture-")
        try:
            result = self.capture(sim, work, {"VEXA_FAIL": f"{call}:{number}"})
            where = f"{call} call {number}: {result!r}"
            if result.timed_out:
                return "hung at " + where
            if "Sanitizer" in result.err or not ended_as_defined(result):
                return "crashed at " + where
            path = os.path.join(work, "c.pcapng")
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

    def test_every_fallible_call_failed_in_turn(self):
        with Vexasim("--rate", "500") as sim:  # a few units per receive
            counts = self.counted_calls(sim)
            for call in ("recv", "open", "select", "accept", "socket", "connect"):
                self.assertIn(call, counts)
            self.assertTrue(WRITES & counts.keys(), counts)
            runs = []
            for call, count in counts.items():
                step = max(1, count // MOST_RUNS_PER_CALL)
                runs += [(call, n) for n in range(1, count + 1, step)]
            with concurrent.futures.ThreadPoolExecutor(8) as pool:
                problems = [p for p in pool.map(lambda r: self.failed_run(sim, *r), runs) if p]
        self.assertEqual(problems, [])


if __name__ == "__main__":
    unittest.main()
