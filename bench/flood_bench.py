#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Flood benchmark of the simulated unit: vexasim --flood streams small signal units
(MTP-2 FISUs) of C monitor jobs, one per channel, all sharing one data connection, to a
reader that discards them; prints units per second.

    bench/flood_bench.py [--units N] [--channels C ...] [--rounds R] [--bin DIR ...]

N units in all (N / C per job). Each --bin DIR (the folder of built binaries; default
build/release/bin, else build/debug/bin) is a contender: give two to compare builds,
say one of the old code and one of the new, in one run. The rounds take the contenders
in turn; each figure is the median over the rounds, with the lowest and highest, and
for two contenders the median of the per-round ratios. The time of a round runs from
the first byte received to the last. The machine's load is printed beside the figures.
"""

import argparse
import itertools
import os
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
from vexasim import Client, DataListener  # noqa: E402

SPANS = [f"{n}{c}" for n in range(1, 5) for c in "ABCD"]


def default_bin_dir():
    for preset in ("release", "debug"):
        d = os.path.join(ROOT, "build", preset, "bin")
        if os.path.exists(os.path.join(d, "vexasim")):
            return d
    return os.path.join(ROOT, "build", "release", "bin")


def channels_of(count):
    """(span, timeslot) of `count` channels: every span's timeslot 1, then 2, ..."""
    if count > 31 * len(SPANS):
        raise SystemExit(f"at most {31 * len(SPANS)} channels")
    return [(SPANS[k % len(SPANS)], k // len(SPANS) + 1) for k in range(count)]


def start_sim(bin_dir, options):
    """A vexasim on a loopback address of its own; returns (process, address). A few
    addresses are tried (one may be taken); a vexasim that never listens is given up."""
    for address in itertools.islice(harness.loopback_addresses(), 20):
        sim = subprocess.Popen([os.path.join(bin_dir, "vexasim")] + options + [address],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if b"listening" in sim.stderr.readline():
            threading.Thread(target=sim.stderr.read, daemon=True).start()
            return sim, address
        sim.wait()
    raise SystemExit("vexasim did not start")


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def flood_round(bin_dir, units, channels):
    """Units per second of one flood of `units` over `channels` monitor jobs."""
    per_job = max(1, units // channels)
    sim, address = start_sim(bin_dir, ["--flood", str(per_job)])
    try:
        with Client(address, timeout=60) as client, DataListener() as data:
            # All the jobs asked for at once, so that they all flood together.
            for k, (span, ts) in enumerate(channels_of(channels)):
                client.send(f"<new><mtp2_monitor ip_addr='127.0.0.1' ip_port='{data.port}' "
                            f"tag='{k}'><pcm_source span='{span}' timeslot='{ts}'/>"
                            "</mtp2_monitor></new>")
            for _ in range(channels):
                _, answer = client.next_answer()
                if not answer.startswith("<job"):
                    raise SystemExit(f"a monitor job was refused: {answer}")
            conn, _ = data.accept(30)
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
            conn.settimeout(1.0)
            view = memoryview(bytearray(8 << 20))
            least = per_job * channels * 15      # a FISU's record: 15 bytes
            total, first, last = 0, None, None
            while True:
                try:
                    n = conn.recv_into(view)
                except (socket.timeout, TimeoutError):
                    break            # the flood is over: the unit has gone quiet
                if n == 0:
                    break
                last = time.perf_counter()
                first = first or last
                total += n
            if total < least:
                raise SystemExit(f"{total} bytes arrived, at least {least} expected")
            return per_job * channels / (last - first)
    finally:
        sim.terminate()
        sim.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--units", type=int, default=100_000_000)
    parser.add_argument("--channels", type=int, nargs="+", default=[1, 400])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--bin", action="append", default=[])
    args = parser.parse_args()
    bins = args.bin or [os.environ.get("VEXA_BIN_DIR") or default_bin_dir()]
    print(f"load before: {load()}")
    for channels in args.channels:
        rates = {b: [] for b in bins}
        for _ in range(args.rounds):
            for b in bins:
                rates[b].append(flood_round(b, args.units, channels))
        print(f"\n{channels} channel(s), {args.units} units a round, {args.rounds} rounds, "
              f"load {load()}")
        print(f"  {'contender':40} {'median M units/s':>17} {'lowest':>8} {'highest':>8}")
        for b in bins:
            r = rates[b]
            print(f"  {b[-40:]:40} {statistics.median(r) / 1e6:17.2f} {min(r) / 1e6:8.2f} "
                  f"{max(r) / 1e6:8.2f}")
        if len(bins) == 2:
            ratios = [n / o for o, n in zip(rates[bins[0]], rates[bins[1]])]
            print(f"  second / first: median {statistics.median(ratios):.2f} "
                  f"(lowest {min(ratios):.2f}, highest {max(ratios):.2f})")


if __name__ == "__main__":
    main()
