#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""The replay's data path against the machine's limit.

A capture of N MSUs (real ones: captured with sigtap from vexasim, repeated to N) is
replayed by pcapsend into replay_unit, a small stand-in for the unit that answers the
frame-relay job, connects back and takes the frames in as fast as they come. A round
is timed until the unit has read every frame (not up to pcapsend's summary line, when
megabytes may still wait in the socket buffers); pcapsend is then interrupted instead
of sleeping for the drain. In the same round plain_send copies the same capture file
unchanged to a socket. Rounds alternate the two, several in one run, and the figures
are the medians: signal units per second of pcapsend (from its start, and of its copy:
from the unit's first byte to its last frame), of the plain copy, and the median and
spread (lowest to highest) of the per-round ratios of the plain copy to pcapsend's copy.

    bench/replay_bench.py [--build build/release] [--rounds 9] [N ...]
"""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))


def start_process(command, ready):
    """Starts a program that says on its error stream when it is listening."""
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if ready in proc.stderr.readline():
        return proc
    proc.wait()
    return None


def real_msus(bin_dir, addresses, workdir):
    """The MSUs of a short sigtap capture, without their FCS."""
    from replay_e2e import msu_payloads
    for _ in range(20):
        address = next(addresses)
        sim = start_process([os.path.join(bin_dir, "vexasim"), "--rate", "5000", address],
                            b"listening")
        if sim:
            break
    else:
        raise SystemExit("vexasim did not start")
    try:
        path = os.path.join(workdir, "sample")
        subprocess.run([os.path.join(bin_dir, "sigtap"), "-s", "-n", "packets:3000", address,
                        "1A", "16", path], check=True, stderr=subprocess.DEVNULL)
    finally:
        sim.terminate()
        sim.wait()
    return [bytes([0x81, 0x82, min(len(p), 63)]) + p for p in msu_payloads(path, 140)]


def write_capture(path, msus, n):
    """n enhanced packet blocks cycling through the MSUs, each with an FCS's room."""
    from replay_e2e import pcapng
    packets = [msus[i % len(msus)] + b"\0\0" for i in range(n)]
    with open(path, "wb") as f:
        f.write(pcapng(140, packets))


def time_pcapsend(bin_dir, addresses, capture, n):
    """Seconds from pcapsend's start, and from the unit's first byte, to the moment the
    unit has read the n-th frame."""
    for _ in range(20):
        address = next(addresses)
        unit = start_process([os.path.join(bin_dir, "replay_unit"), address, str(n)],
                             b"listening")
        if unit:
            break
    else:
        raise SystemExit("replay_unit did not start")
    start = time.monotonic()
    replay = subprocess.Popen([os.path.join(bin_dir, "pcapsend"), address, capture, "1A", "16"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        out, err = unit.communicate(timeout=600)
    finally:
        replay.send_signal(signal.SIGINT)
        replay.wait()
    fields = out.decode().split()
    if unit.returncode != 0 or len(fields) != 8 or int(fields[1]) != n:
        raise SystemExit(f"the unit did not read every frame: {out.decode()} {err.decode()}")
    first, last = float(fields[5]), float(fields[7])
    return last - start, last - first


def time_plain_send(bin_dir, capture):
    start = time.monotonic()
    subprocess.run([os.path.join(bin_dir, "plain_send"), capture], check=True)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("counts", nargs="*", type=int, default=[1000000])
    args = parser.parse_args()
    bin_dir = os.path.join(args.build, "bin")
    import harness
    addresses = harness.loopback_addresses()

    print(f"load: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}"
          f" ({os.cpu_count()} cores), {args.rounds} rounds")
    print(f"{'MSUs':>9} {'MB':>6} {'pcapsend units/s':>17} {'its copy units/s':>17} "
          f"{'plain copy units/s':>19} {'ratio plain/copy':>17} {'spread':>12}")
    with tempfile.TemporaryDirectory() as workdir:
        msus = real_msus(bin_dir, addresses, workdir)
        capture = os.path.join(workdir, "capture")
        for n in args.counts:
            write_capture(capture, msus, n)
            whole_times, copy_times, plain_times, ratios = [], [], [], []
            for _ in range(args.rounds):
                whole, copy = time_pcapsend(bin_dir, addresses, capture, n)
                plain = time_plain_send(bin_dir, capture)
                whole_times.append(whole)
                copy_times.append(copy)
                plain_times.append(plain)
                ratios.append(copy / plain)
            whole_rate, copy_rate, plain_rate = (n / statistics.median(t) for t in
                                                 (whole_times, copy_times, plain_times))
            megabytes = os.path.getsize(capture) / 1e6
            spread = f"{min(ratios):.2f}-{max(ratios):.2f}"
            print(f"{n:>9} {megabytes:>6.1f} {whole_rate:>17,.0f} {copy_rate:>17,.0f} "
                  f"{plain_rate:>19,.0f} {statistics.median(ratios):>17.2f} {spread:>12}")
    print(f"load: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}")


if __name__ == "__main__":
    main()
