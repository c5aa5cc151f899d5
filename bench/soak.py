#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""A long run of sigtap against the simulated unit, to show that memory and open
descriptors stay flat and that no packet is lost (not a CI test).

Two phases, each for --minutes (default 10):
  1. line pace: vexasim streams 400 MTP-2 channels at the pace of their timeslots;
  2. flood: vexasim sends as fast as sigtap takes the units.
sigtap rotates every 10,000 packets (every 1,000,000 in the flood). The unit closes the
data connection after an exact number of signal units (its data-close-after fault),
chosen from a short calibration run so that the phase lasts about as long as asked;
sigtap then stops with "Signal unit socket from VEXA unexpectedly closed" after writing
everything it got. Completed files are counted as they appear (capinfos for every file,
tshark for the first 20, every --tshark-every'th and the last) and removed, so that the
disk does not fill; while it nearly does, the unit is paused (SIGSTOP) until counting has
made room, since a flood writes faster than the files can be read back. Reported:
sigtap's memory (VmRSS, VmHWM) and open descriptors near the start and at the end,
units sent against packets found, and the number of files.

    bench/soak.py [--build build/release] [--minutes 10] [--channels 400] [--phase flood]
"""

import argparse
import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402
from flood_bench import SPANS, start_sim  # noqa: E402

LOW_DISK = 12 * 1024 ** 3  # the unit waits while less than this is free
PREFS = ["-o", "mtp2.capture_contains_frame_check_sequence:TRUE"]


def channel_args(channels):
    """Every span with timeslot 1, then every span with timeslot 2, ...: `channels` in all."""
    args, left = [], channels
    for timeslot in range(1, 32):
        spans = SPANS[:min(left, len(SPANS))]
        args += spans + [str(timeslot)]
        left -= len(spans)
        if left == 0:
            return args
    raise SystemExit(f"at most {31 * len(SPANS)} channels")


def capinfos_count(path):
    out = subprocess.run(["capinfos", "-M", "-c", "-T", "-r", path], capture_output=True,
                         text=True).stdout.split()
    return int(out[-1]) if out else -1


def tshark_count(path):
    done = subprocess.run(["tshark", "-r", path, "-T", "fields", "-e", "frame.number"] + PREFS,
                          capture_output=True)
    return len(done.stdout.splitlines()) if done.returncode == 0 else -1


def process_sample(pid):
    status = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            status[key] = value.strip()
    return {"rss_kb": int(status["VmRSS"].split()[0]), "hwm_kb": int(status["VmHWM"].split()[0]),
            "fds": len(os.listdir(f"/proc/{pid}/fd"))}


class Counter:
    """Counts and removes the files sigtap has finished (all but the newest), several at
    a time, so that counting keeps up with a flood."""

    def __init__(self, folder, tshark_every, workers=8):
        self.folder, self.tshark_every = folder, tshark_every
        self.files = self.capinfos = self.tshark = self.tshark_files = 0
        self.mismatches = []
        self.lock = threading.Lock()
        self.pool = concurrent.futures.ThreadPoolExecutor(workers)
        self.taken = set()
        self.pending = []
        self.paused = 0.0

    def files_now(self):
        return sorted(f for f in os.listdir(self.folder) if f.startswith("c.pcapng_"))

    def take(self, name, number, last):
        path = os.path.join(self.folder, name)
        count = capinfos_count(path)
        seen = None
        if last or number <= 20 or number % self.tshark_every == 0:
            seen = tshark_count(path)
        os.unlink(path)
        with self.lock:
            self.capinfos += count
            self.files += 1
            if seen is not None:
                self.tshark_files += 1
                self.tshark += seen
                if seen != count:
                    self.mismatches.append((name, count, seen))

    def submit(self, names, last=None):
        for name in names:
            if name not in self.taken:
                self.taken.add(name)
                self.pending.append(self.pool.submit(self.take, name, len(self.taken),
                                                     name == last))

    def take_finished(self):
        self.submit(self.files_now()[:-1])

    def take_all(self):
        names = self.files_now()
        self.submit(names, names[-1] if names else None)
        for job in self.pending:
            job.result()
        self.pool.shutdown()


def free_bytes(folder):
    stat = os.statvfs(folder)
    return stat.f_bavail * stat.f_frsize


def hold_back(sim, folder, counter):
    """While the disk is nearly full of files not yet counted, the unit is paused
    (SIGSTOP) until counting has made room; returns the seconds it was paused."""
    if free_bytes(folder) > LOW_DISK:
        return 0.0
    start = time.monotonic()
    sim.send_signal(signal.SIGSTOP)
    try:
        while free_bytes(folder) < 2 * LOW_DISK:
            time.sleep(1)
            counter.take_finished()
    finally:
        sim.send_signal(signal.SIGCONT)
    return time.monotonic() - start


def capture(bin_dir, sim_options, channels, rotate, seconds_hint, tshark_every, folder):
    """One phase; returns its report."""
    sim, address = start_sim(bin_dir, sim_options)
    run = harness.Running("sigtap", ["-n", f"packets:{rotate}", address]
                          + channel_args(channels) + ["c.pcapng"], cwd=folder)
    counter = Counter(folder, tshark_every)
    samples, start = [], time.monotonic()
    try:
        paused = 0.0
        while run.proc.poll() is None and not run.paused_in_die:
            time.sleep(2)
            counter.take_finished()
            paused += hold_back(sim, folder, counter)
            if run.proc.poll() is None:
                samples.append((time.monotonic() - start, process_sample(run.proc.pid)))
            if time.monotonic() - start - paused > seconds_hint * 3 + 120:
                run.interrupt()
                raise SystemExit("the phase did not end; sigtap said:\n"
                                 + run.stderr_so_far()[-2000:].decode("latin-1"))
        result = run.finish()
    finally:
        sim.send_signal(signal.SIGINT)
        sim.wait()
    counter.take_all()
    counter.paused = paused
    return result, counter, samples, time.monotonic() - start


def calibrate(bin_dir, sim_options, channels, folder):
    """Units per second sigtap takes in this set-up, from a 15-second run."""
    sim, address = start_sim(bin_dir, sim_options)
    try:
        result = harness.run("sigtap", ["-s", "-n", "duration:15", address]
                             + channel_args(channels) + ["cal.pcapng"], timeout=60, cwd=folder)
    finally:
        sim.send_signal(signal.SIGINT)
        sim.wait()
    path = os.path.join(folder, "cal.pcapng")
    count = capinfos_count(path)
    os.unlink(path)
    if result.status != 0 or count <= 0:
        raise SystemExit("calibration failed: " + result.err[-2000:])
    return count / 15


def report(name, sent, result, counter, samples, seconds):
    early = next((s for t, s in samples if t >= 10), samples[0][1] if samples else None)
    late = samples[-1][1] if samples else None
    stop = "Signal unit socket from VEXA unexpectedly closed" in result.err
    print(f"{name}: {seconds:.0f} s, {counter.files} files"
          + (f", the unit paused {counter.paused:.0f} s for counting to make room on the disk"
             if counter.paused else ""))
    print(f"  units sent {sent:,}; packets found {counter.capinfos:,} (capinfos, all files), "
          f"{counter.tshark:,} in the {counter.tshark_files} files tshark read "
          f"({len(counter.mismatches)} disagreeing); lost {sent - counter.capinfos:,}")
    if early and late:
        print(f"  sigtap near the start: {early['rss_kb']} KB resident, peak {early['hwm_kb']} KB, "
              f"{early['fds']} descriptors; at the end: {late['rss_kb']} KB, peak "
              f"{late['hwm_kb']} KB, {late['fds']} descriptors")
    print(f"  ended as the unit closed the data connection: {'yes' if stop else 'NO'}")
    for name_, count, seen in counter.mismatches[:5]:
        print(f"  {name_}: capinfos {count}, tshark {seen}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--channels", type=int, default=400)
    parser.add_argument("--tshark-every", type=int, default=200)
    parser.add_argument("--phase", choices=["line pace", "flood"], help="run only this phase")
    args = parser.parse_args()
    bin_dir = os.path.abspath(os.path.join(args.build, "bin"))
    os.environ["VEXA_BIN_DIR"] = bin_dir
    harness.BIN_DIR = bin_dir
    seconds = args.minutes * 60
    with tempfile.TemporaryDirectory(prefix="vexa-soak-") as folder:
        # A flood rotates less often, so that counting its files keeps up with it.
        phases = (("line pace", [], 10000), ("flood", ["--flood", "1000000000000"], 1000000))
        for name, options, rotate in phases:
            if args.phase not in (None, name):
                continue
            rate = calibrate(bin_dir, options, args.channels, folder)
            print(f"{name}: sigtap takes about {rate:,.0f} units per second here")
            sent = int(rate * seconds)
            fault = ["--fault", f"data-close-after {sent}"]
            result, counter, samples, took = capture(bin_dir, options + fault, args.channels,
                                                     rotate, seconds, args.tshark_every, folder)
            report(name, sent, result, counter, samples, took)


if __name__ == "__main__":
    main()
