#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""How closely pcapsend -t keeps to a capture's timing.

For each rate (MSUs a second) and each pattern of gaps, a capture of that many seconds
is written (steady: equal gaps; bursty: exponential gaps of the same mean, as calls
arrive, so that many MSUs come close together and some gaps are long). pcapsend -t
(with -x FACTOR when given) replays it into replay_unit, the benchmark's stand-in for
the unit, which writes the time at which each frame had arrived whole. A frame is due
at the first frame's arrival plus its timestamp's distance from the first one's
(divided by the factor); its lateness is its arrival minus that. Printed per row: the
median and the 99th percentile lateness, the largest, the last frame's (the first one's
is 0 by this measure), and the drift: the median lateness of the last 100 frames minus
that of the first 100. A first frame that comes late itself (the machine's load) makes
every other one look early, so the row also gives the median and 99th percentile
measured from the frame that came closest to its time (taken as 0): a bound below the
true lateness by the loopback's own delay, tens of microseconds.

    bench/replay_timing_bench.py [--build build/release] [--seconds 10] [--factor 1]
                                 [--rounds 1] [RATE ...]
"""

import argparse
import os
import random
import signal
import statistics
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))


def block(kind, body):
    body += b"\0" * (-len(body) % 4)
    return struct.pack("<II", kind, len(body) + 12) + body + struct.pack("<I", len(body) + 12)


def write_capture(path, times_us):
    """An MTP-2 capture of one MSU (with room for its FCS) at each time, in microseconds."""
    unit = bytes([0x81, 0x82, 20]) + bytes(range(20)) + b"\0\0"
    out = [block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1)),
           block(1, struct.pack("<HHI", 140, 0, 65535))]
    for t in times_us:
        out.append(block(6, struct.pack("<IIIII", 0, t >> 32, t & 0xFFFFFFFF, len(unit), len(unit))
                         + unit))
    with open(path, "wb") as f:
        f.write(b"".join(out))


def capture_times(rate, seconds, bursty, seed):
    """Timestamps (microseconds) of rate * seconds MSUs."""
    n = int(rate * seconds)
    start = 1_700_000_000_000_000
    if not bursty:
        return [start + round(i * 1e6 / rate) for i in range(n)]
    rng = random.Random(seed)
    times, t = [], float(start)
    for _ in range(n):
        times.append(round(t))
        t += rng.expovariate(rate) * 1e6
    return times


def start_unit(bin_dir, addresses, frames, arrivals):
    for _ in range(20):
        address = next(addresses)
        unit = subprocess.Popen([os.path.join(bin_dir, "replay_unit"), address, str(frames),
                                 arrivals], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if b"listening" in unit.stderr.readline():
            return address, unit
        unit.wait()
    raise SystemExit("replay_unit did not start")


def replay(bin_dir, addresses, capture, times_us, factor, workdir):
    """The lateness of each frame, in microseconds."""
    arrivals_path = os.path.join(workdir, "arrivals")
    address, unit = start_unit(bin_dir, addresses, len(times_us), arrivals_path)
    command = [os.path.join(bin_dir, "pcapsend"), "-t"]
    if factor != 1:
        command += ["-x", str(factor)]
    sender = subprocess.Popen(command + [address, capture, "1A", "16"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        out, err = unit.communicate(timeout=600)
    finally:
        sender.send_signal(signal.SIGINT)   # ends the drain's sleep
        sender.communicate()
    if unit.returncode != 0:
        raise SystemExit(f"the unit did not read every frame: {out.decode()} {err.decode()}")
    with open(arrivals_path) as f:
        arrivals = [int(line) for line in f]
    first = arrivals[0]
    return [(a - first) / 1e3 - (t - times_us[0]) / factor for a, t in zip(arrivals, times_us)]


def from_best(late):
    """The lateness measured from the frame that came closest to its time."""
    best = min(late)
    return [x - best for x in late]


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p / 100))]


def uptime():
    return subprocess.run(["uptime"], stdout=subprocess.PIPE, text=True).stdout.strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--factor", type=float, default=1)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("rates", nargs="*", type=float, default=[100, 500, 2000])
    args = parser.parse_args()
    bin_dir = os.path.join(args.build, "bin")
    import harness
    addresses = harness.loopback_addresses()

    print(f"{uptime()} ({os.cpu_count()} cores); -x {args.factor:g}, {args.seconds:g} s of "
          "capture a row; lateness in microseconds")
    print(f"{'':>22} {'from the first frame':>37} {'from the best':>15}")
    print(f"{'MSUs/s':>7} {'gaps':>7} {'MSUs':>6} {'median':>7} {'p99':>7} {'max':>7} "
          f"{'last':>7} {'drift':>7} {'median':>7} {'p99':>7}")
    with tempfile.TemporaryDirectory() as workdir:
        capture = os.path.join(workdir, "capture.pcapng")
        for rate in args.rates:
            for bursty in (False, True):
                for round_number in range(args.rounds):
                    times = capture_times(rate, args.seconds, bursty, seed=round_number)
                    write_capture(capture, times)
                    late = replay(bin_dir, addresses, capture, times, args.factor, workdir)
                    window = min(100, len(late) // 2)
                    drift = statistics.median(late[-window:]) - statistics.median(late[:window])
                    best = from_best(late)
                    print(f"{rate:>7g} {'bursty' if bursty else 'steady':>7} {len(late):>6} "
                          f"{statistics.median(late):>7.0f} {percentile(late, 99):>7.0f} "
                          f"{max(late):>7.0f} {late[-1]:>7.0f} {drift:>7.0f} "
                          f"{statistics.median(best):>7.0f} {percentile(best, 99):>7.0f}",
                          flush=True)
    print(uptime())


if __name__ == "__main__":
    main()
