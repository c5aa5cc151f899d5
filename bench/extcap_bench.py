#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""The rate at which a capture through the Wireshark interface keeps up: tshark runs
vexa-extcap (from a scratch personal extcap folder) against vexasim --flood, over 1 and
400 channels, until it has N units; prints the units per second over the whole of
tshark's run (at most 120 s), its start and the unit's set-up included (what tshark and dumpcap
read, the reader being the slowest part), and whether the capture said it fell behind.

    bench/extcap_bench.py [--units N] [--channels C ...] [--bin DIR]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from flood_bench import SPANS, default_bin_dir, load, start_sim  # noqa: E402


def channels_text(count):
    """Sigtap's channels for `count` channels: every span, each of its timeslots 1 to
    count/16 a channel of its own ("1A 1-25" would be one channel of 25 timeslots)."""
    if count == 1:
        return "1A 16"
    timeslots = " ".join(str(t) for t in range(1, count // len(SPANS) + 1))
    return " ".join(f"{span} {timeslots}" for span in SPANS)


def rate(bin_dir, home, units, channels):
    sim, address = start_sim(bin_dir, ["--flood", str(max(1, units // channels))])
    out = os.path.join(home, "bench.pcapng")
    try:
        start = time.monotonic()
        done = subprocess.run(
            ["tshark", "-i", "vexa", "-o", f"extcap.vexa.unit:{address}",
             "-o", f"extcap.vexa.channels:{channels_text(channels)}",
             "-a", f"packets:{units}", "-a", "duration:120", "-w", out],
            env=dict(os.environ, HOME=home), capture_output=True, timeout=600)
        seconds = time.monotonic() - start
    finally:
        sim.terminate()
        sim.wait()
    if done.returncode != 0:
        raise SystemExit(done.stderr.decode())
    behind = b"not keeping up" in done.stderr
    got = subprocess.run(["capinfos", "-c", "-M", "-T", "-r", out], capture_output=True,
                         text=True, check=True).stdout.split()[-1]
    if int(got) < units:
        print(f"  (the flood brought {got} of {units} units: tshark gave up after 120 s)")
    return int(got) / seconds, behind


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--units", type=int, default=3000000)
    parser.add_argument("--bin", default=default_bin_dir())
    parser.add_argument("--channels", type=int, nargs="+", default=[1, 400])
    args = parser.parse_args()
    home = tempfile.mkdtemp(prefix="extcap-bench-")
    try:
        folder = os.path.join(home, ".config", "wireshark", "extcap")
        os.makedirs(folder)
        shutil.copy2(os.path.join(args.bin, "vexa-extcap"), folder)
        print(f"load {load()}")
        for channels in args.channels:
            units_per_second, behind = rate(args.bin, home, args.units, channels)
            print(f"{channels:3d} channel(s): {units_per_second:10.0f} units/s through tshark"
                  f"{', said it fell behind' if behind else ''}")
    finally:
        shutil.rmtree(home)


if __name__ == "__main__":
    main()
