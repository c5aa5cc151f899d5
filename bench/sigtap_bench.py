#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""sigtap's data path against the machine's floor.

Every contender is fed the same recorded stream by stream_send, a small sender that
outruns them all, one after the other in each round, round after round:

  sigtap      sigtap -l -s -n packets:N (classic pcap with -c), into one file
  fatcopy     plain_copy --fat: walks the units' length fields in one tight loop and
              writes as many bytes per unit as sigtap's file, with no other per-unit
              work; the floor of sigtap's data path
  C walk      plain_copy --fat --c-walk: the same copy walking with a compact loop in
              plain C; the floor must be as fast (within FLOOR_SLACK), or its ratios
              flatter sigtap and the bench says so
  plain copy  plain_copy: the stream to a file unchanged; what the machine moves
  sender      plain_copy --drop: takes the stream in and drops it; shows that the
              sender is not the limit
  old sigtap  with --old-build: another build's sigtap, side by side

The streams are recorded once per run from vexasim's flood (its smallest unit of each
protocol), by the plain copy. Each output file is removed before its round is timed;
each round starts with the next contender in turn.
The time of a contender is the sender's: from the data connection being established
to the client closing it, so start-up and set-up are left out. Per case the table gives
units per second (median of the rounds) of each contender, the median of the
per-round ratios fatcopy/sigtap and their spread (lowest to highest), the median of the
per-round ratios C walk/fatcopy (the floor's check), and sigtap's peak memory.

Rotation: sigtap -n packets:1000 into numbered files against sigtap into one file,
both fed N MTP-2 units (and the same for the old build, with --old-build); the sender
then closes the connection and sigtap stops (the bench ends it at "Press ^c"). Their
ratio is the rotated rate as a part of one file's; the time each rotated file adds is
mostly the file system's (creating a file).

Memory: sigtap's peak at N and at 4 N units (it must not grow).

    bench/sigtap_bench.py [--build build/release] [--old-build DIR] [--rounds 5]
                          [--units 4000000] [--cases mtp2,lapd,...] [--dir DIR]
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

PROTOCOLS = ["mtp2", "lapd", "raw", "aal0", "aal2", "aal5"]
# Cases: (protocol, file format); "mtp2-classic" is MTP-2 in classic pcap.
ALL_CASES = PROTOCOLS + [p + "-classic" for p in PROTOCOLS]
DEFAULT_CASES = ALL_CASES
RECORD_UNITS = 50000
# How much slower than the plain C walk the floor may be (median of the rounds' ratios).
FLOOR_SLACK = 1.05


def uptime():
    with open("/proc/loadavg") as f:
        return "load average " + " ".join(f.read().split()[:3])


class Sender:
    """stream_send on an address of its own, feeding `units` of the recording."""

    def __init__(self, bin_dir, addresses, recording, units):
        for _ in range(20):
            self.address = next(addresses)
            self.proc = subprocess.Popen(
                [os.path.join(bin_dir, "stream_send"), self.address, recording, str(units)],
                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if b"listening" in self.proc.stderr.readline():
                return
            self.proc.wait()
        raise SystemExit("stream_send did not start")

    def seconds(self):
        """The time of the last data connection, as the sender reports it."""
        line = self.proc.stdout.readline().decode()
        if not line.startswith("units "):
            raise SystemExit("stream_send ended: " + line)
        return float(line.split()[3])

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def run_counted(argv):
    """Runs a contender that stops by itself; returns its peak memory in KB."""
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit(f"{' '.join(argv)} failed with status {proc.returncode}")
    return usage.ru_maxrss


def run_until_stop(argv):
    """Runs sigtap until the closed data connection stops it: ends it at its stop line."""
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    stopped = False
    lines = []
    for line in proc.stderr:
        if b"Press ^c" in line:
            stopped = any(b"unexpectedly closed" in l for l in lines[-3:])
            break
        lines.append(line)
    proc.kill()
    proc.stderr.close()
    _, _, usage = os.wait4(proc.pid, 0)
    if not stopped:
        raise SystemExit(f"{' '.join(argv)} did not stop at the end of the stream: "
                         + b"".join(lines[-3:]).decode(errors="replace"))
    return usage.ru_maxrss


def record_streams(bin_dir, addresses, protocols, workdir):
    """One recording per protocol: vexasim's flood as the plain copy wrote it."""
    paths = {}
    for protocol in protocols:
        for _ in range(20):
            address = next(addresses)
            sim = subprocess.Popen([os.path.join(bin_dir, "vexasim"), "--flood",
                                    str(RECORD_UNITS), address],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if b"listening" in sim.stderr.readline():
                break
            sim.wait()
        else:
            raise SystemExit("vexasim did not start")
        try:
            path = os.path.join(workdir, f"stream-{protocol}")
            subprocess.run([os.path.join(bin_dir, "plain_copy"), "-p", protocol, address,
                            str(RECORD_UNITS), path], check=True, stderr=subprocess.DEVNULL)
            paths[protocol] = path
        finally:
            sim.terminate()
            sim.wait()
    return paths


def sigtap_argv(binary, protocol, classic, address, units, out):
    argv = [binary, "-l", "-s", "-n", f"packets:{units}", "-p", protocol]
    if protocol in ("aal2", "aal5"):
        argv += ["-a", "0:5"]
    if classic:
        argv.append("-c")
    return argv + [address, "1A", "16", out]


def remove(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.unlink(path)


def bench_case(args, bin_dir, addresses, recordings, case, outdir):
    protocol, _, form = case.partition("-")
    classic = form == "classic"
    out = os.path.join(outdir, "out")
    contenders = [
        ("sigtap", lambda a: sigtap_argv(os.path.join(bin_dir, "sigtap"), protocol, classic, a,
                                         args.units, out)),
        ("fatcopy", lambda a: [os.path.join(bin_dir, "plain_copy"), "-p", protocol, "--fat",
                               "classic" if classic else "pcapng", a, str(args.units), out]),
        ("C walk", lambda a: [os.path.join(bin_dir, "plain_copy"), "-p", protocol, "--fat",
                              "classic" if classic else "pcapng", "--c-walk", a,
                              str(args.units), out]),
        ("plain copy", lambda a: [os.path.join(bin_dir, "plain_copy"), "-p", protocol, a,
                                  str(args.units), out]),
        ("sender", lambda a: [os.path.join(bin_dir, "plain_copy"), "--drop", a,
                              str(args.units), out]),
    ]
    if args.old_build:
        contenders.append(("old sigtap", lambda a: sigtap_argv(
            os.path.join(args.old_build, "sigtap"), protocol, classic, a, args.units, out)))
    times = {name: [] for name, _ in contenders}
    peak = 0
    sender = Sender(bin_dir, addresses, recordings[protocol], args.units)
    try:
        for round in range(args.rounds):
            # Each round starts with the next contender, so that none always runs after
            # the same one (and the removal of its file).
            turn = round % len(contenders)
            for name, argv_for in contenders[turn:] + contenders[:turn]:
                remove(out)
                memory = run_counted(argv_for(sender.address))
                times[name].append(sender.seconds())
                if name == "sigtap":
                    peak = max(peak, memory)
        remove(out)
    finally:
        sender.stop()
    return times, peak


def bench_rotation(args, bin_dir, addresses, recordings, outdir):
    """sigtap -n packets:1000 against one file, both until the stream ends."""
    units = args.units
    files = os.path.join(outdir, "rotated")
    one = os.path.join(outdir, "one")
    builds = [("", os.path.join(bin_dir, "sigtap"))]
    if args.old_build:
        builds.append(("old ", os.path.join(args.old_build, "sigtap")))
    contenders = []
    for prefix, sigtap in builds:
        contenders += [
            (prefix + "one file", lambda a, s=sigtap: [s, "-l", "-s", a, "1A", "16", one], one),
            (prefix + "packets:1000", lambda a, s=sigtap: [s, "-l", "-n", "packets:1000", a, "1A",
                                                          "16", os.path.join(files, "capture")],
             files),
        ]
    times = {name: [] for name, _, _ in contenders}
    peaks = {name: 0 for name, _, _ in contenders}
    sender = Sender(bin_dir, addresses, recordings["mtp2"], units)
    try:
        for _ in range(args.rounds):
            for name, argv_for, path in contenders:
                remove(path)
                if path == files:
                    os.mkdir(files)
                peaks[name] = max(peaks[name], run_until_stop(argv_for(sender.address)))
                times[name].append(sender.seconds())
        remove(files)
        remove(one)
    finally:
        sender.stop()
    return times, peaks


def bench_memory(args, bin_dir, addresses, recordings, outdir):
    """sigtap's peak memory at N and 4 N units, one run each."""
    out = os.path.join(outdir, "out")
    peaks = []
    for units in (args.units, 4 * args.units):
        sender = Sender(bin_dir, addresses, recordings["mtp2"], units)
        try:
            remove(out)
            peaks.append(run_counted(sigtap_argv(os.path.join(bin_dir, "sigtap"), "mtp2", False,
                                                 sender.address, units, out)))
            sender.seconds()
            remove(out)
        finally:
            sender.stop()
    return peaks


def rate(units, seconds):
    return units / statistics.median(seconds) / 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    parser.add_argument("--old-build", help="a directory holding another build's sigtap")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--units", type=int, default=4000000)
    parser.add_argument("--cases", default=",".join(DEFAULT_CASES),
                        help="comma-separated, of: " + " ".join(ALL_CASES))
    parser.add_argument("--dir", help="where the output files go (default: a temporary "
                                      "directory)")
    parser.add_argument("--no-rotation", action="store_true")
    args = parser.parse_args()
    cases = [c for c in args.cases.split(",") if c]
    for c in cases:
        if c not in ALL_CASES:
            raise SystemExit(f"unknown case {c}")
    bin_dir = os.path.join(args.build, "bin")
    import harness
    addresses = harness.loopback_addresses()

    print(f"{args.units} units per round, {args.rounds} rounds; {uptime()} at the start")
    with tempfile.TemporaryDirectory(dir=args.dir) as workdir:
        filesystem = subprocess.run(["stat", "-f", "-c", "%T", workdir], capture_output=True,
                                    text=True).stdout.strip()
        print(f"output files in {workdir} ({filesystem})")
        protocols = sorted({c.partition("-")[0] for c in cases} | {"mtp2"})
        recordings = record_streams(bin_dir, addresses, protocols, workdir)
        old = " old sigtap" if args.old_build else ""
        print("units/s in millions (median of the rounds); ratio fatcopy/sigtap: median of "
              "the rounds' ratios [lowest-highest]; floor: median of the rounds' ratios "
              "C walk/fatcopy")
        print(f"{'case':<14}{'sigtap':>8}{'fatcopy':>9}{'C walk':>8}{'plain':>8}{'sender':>8}"
              f"{'ratio':>7}{'spread':>13}{'floor':>7}{'  peak KB':>9}"
              + (f"{'old':>8}{'old ratio':>11}" if old else ""))
        for case in cases:
            times, peak = bench_case(args, bin_dir, addresses, recordings, case, workdir)
            ratios = [s / f for s, f in zip(times["sigtap"], times["fatcopy"])]
            floor = statistics.median(f / c for f, c in zip(times["fatcopy"], times["C walk"]))
            line = (f"{case:<14}{rate(args.units, times['sigtap']):>8.1f}"
                    f"{rate(args.units, times['fatcopy']):>9.1f}"
                    f"{rate(args.units, times['C walk']):>8.1f}"
                    f"{rate(args.units, times['plain copy']):>8.1f}"
                    f"{rate(args.units, times['sender']):>8.1f}"
                    f"{statistics.median(ratios):>7.2f}"
                    f"{f'[{min(ratios):.2f}-{max(ratios):.2f}]':>13}{floor:>7.2f}{peak:>9}")
            if old:
                old_ratios = [s / f for s, f in zip(times["old sigtap"], times["fatcopy"])]
                line += (f"{rate(args.units, times['old sigtap']):>8.1f}"
                         f"{statistics.median(old_ratios):>11.2f}")
            print(line, flush=True)
            if floor > FLOOR_SLACK:
                print(f"  {case}: fatcopy is {(floor - 1) * 100:.0f}% slower than the plain C "
                      "walk: its ratio flatters sigtap", flush=True)
        if not args.no_rotation:
            times, peaks = bench_rotation(args, bin_dir, addresses, recordings, workdir)
            for prefix in ("", "old ") if args.old_build else ("",):
                ratios = [o / r for o, r in zip(times[prefix + "one file"],
                                                times[prefix + "packets:1000"])]
                one_rate = rate(args.units, times[prefix + "one file"])
                rotated_rate = rate(args.units, times[prefix + "packets:1000"])
                per_file = (1 / rotated_rate - 1 / one_rate) * 1000   # us more per 1000 units
                print(f"{prefix}rotation, MTP-2 pcapng: one file {one_rate:.1f}, "
                      f"-n packets:1000 {rotated_rate:.1f} M units/s; rotated/one file "
                      f"{statistics.median(ratios):.2f} [{min(ratios):.2f}-{max(ratios):.2f}]; "
                      f"{per_file:.0f} us more per file; peak KB {peaks[prefix + 'one file']} "
                      f"and {peaks[prefix + 'packets:1000']}", flush=True)
        peaks = bench_memory(args, bin_dir, addresses, recordings, workdir)
        print(f"memory: sigtap's peak {peaks[0]} KB at {args.units} units, {peaks[1]} KB at "
              f"{4 * args.units}")
    print(uptime() + " at the end")


if __name__ == "__main__":
    main()
