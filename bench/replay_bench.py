#!/usr/bin/env python3
"""The replay's data path against the machine's limit.

A capture of N MSUs (real ones: captured with sigtap from vexasim, repeated to N) is
replayed by pcapsend into a fresh vexasim, whose frame-relay layer takes the frames as
fast as they come and puts them on its simulated line. pcapsend is timed up to its
summary line (it is then interrupted instead of sleeping for the drain): from its start,
and from its line about the capture's first interface block, printed once the unit has
connected and the copy begins. In the same run, plain_send copies the same capture
file unchanged to a socket. Each measurement is repeated and the median reported:
signal units per second of the whole replay, of its copy and of the plain copy, and
the ratio of the plain copy to the replay's copy.

    bench/replay_bench.py [--build build/release] [--runs 5] [N ...]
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

SUMMARY = b"packet bytes replayed: "
FIRST_BLOCK = b"Found link type "


def start_sim(bin_dir, addresses, *options):
    for _ in range(20):
        address = next(addresses)
        sim = subprocess.Popen([os.path.join(bin_dir, "vexasim"), *options, address],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if b"listening" in sim.stderr.readline():
            return sim, address
        sim.wait()
    raise SystemExit("vexasim did not start")


def stop_sim(sim):
    sim.terminate()
    sim.wait()


def real_msus(bin_dir, addresses, workdir):
    """The MSUs of a short sigtap capture, without their FCS."""
    from replay_e2e import msu_payloads
    sim, address = start_sim(bin_dir, addresses, "--rate", "5000")
    try:
        path = os.path.join(workdir, "sample")
        subprocess.run([os.path.join(bin_dir, "sigtap"), "-s", "-n", "packets:3000", address,
                        "1A", "16", path], check=True, stderr=subprocess.DEVNULL)
    finally:
        stop_sim(sim)
    return [bytes([0x81, 0x82, min(len(p), 63)]) + p for p in msu_payloads(path, 140)]


def write_capture(path, msus, n):
    """n enhanced packet blocks cycling through the MSUs, each with an FCS's room."""
    from replay_e2e import pcapng
    packets = [msus[i % len(msus)] + b"\0\0" for i in range(n)]
    with open(path, "wb") as f:
        f.write(pcapng(140, packets))


def time_pcapsend(bin_dir, addresses, capture):
    """Seconds from pcapsend's start, and from its first interface block line, to its
    summary line."""
    sim, address = start_sim(bin_dir, addresses)
    try:
        start = time.monotonic()
        replay = subprocess.Popen([os.path.join(bin_dir, "pcapsend"), address, capture, "1A",
                                   "16"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        copy_start = None
        for line in replay.stderr:
            if line.startswith(FIRST_BLOCK) and copy_start is None:
                copy_start = time.monotonic()
            if line.startswith(SUMMARY):
                end = time.monotonic()
                break
        else:
            raise SystemExit("pcapsend ended without its summary line")
        replay.send_signal(signal.SIGINT)
        replay.wait()
        return end - start, end - copy_start
    finally:
        stop_sim(sim)


def time_plain_send(bin_dir, capture):
    start = time.monotonic()
    subprocess.run([os.path.join(bin_dir, "plain_send"), capture], check=True)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("counts", nargs="*", type=int, default=[1000000])
    args = parser.parse_args()
    bin_dir = os.path.join(args.build, "bin")
    import harness
    addresses = harness.loopback_addresses()

    print(f"{'MSUs':>10} {'capture MB':>11} {'replay units/s':>15} {'its copy units/s':>17} "
          f"{'plain copy units/s':>19} {'ratio':>6}")
    with tempfile.TemporaryDirectory() as workdir:
        msus = real_msus(bin_dir, addresses, workdir)
        capture = os.path.join(workdir, "capture")
        for n in args.counts:
            write_capture(capture, msus, n)
            whole_times, copy_times, plain_times = [], [], []
            for _ in range(args.runs):
                whole, copy = time_pcapsend(bin_dir, addresses, capture)
                whole_times.append(whole)
                copy_times.append(copy)
                plain_times.append(time_plain_send(bin_dir, capture))
            whole_rate, copy_rate, plain_rate = (n / statistics.median(t) for t in
                                                 (whole_times, copy_times, plain_times))
            megabytes = os.path.getsize(capture) / 1e6
            print(f"{n:>10} {megabytes:>11.1f} {whole_rate:>15,.0f} {copy_rate:>17,.0f} "
                  f"{plain_rate:>19,.0f} {plain_rate / copy_rate:>6.2f}")


if __name__ == "__main__":
    main()
