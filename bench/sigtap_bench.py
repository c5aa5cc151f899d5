#!/usr/bin/env python3
"""sigtap's data path against the machine's limit.

For each unit count N: vexasim in flood mode sends N small MTP-2 signal units to
`sigtap -l -s -n packets:N`, and, in the same run, to plain_copy, which copies the
same stream from the socket to a file unchanged. Each measurement is repeated and
the median reported: signal units per second for both, their ratio, and sigtap's
peak memory (which must not grow with N). Needs /usr/bin/time (Debian's time).

    bench/sigtap_bench.py [--build build/release] [--runs 5] [N ...]
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))


def run_once(bin_dir, sim_address_iter, argv_for, n, workdir):
    """Starts a flooding simulator, runs one client to its end; returns (seconds, peak KB)."""
    for _ in range(20):
        address = next(sim_address_iter)
        sim = subprocess.Popen([os.path.join(bin_dir, "vexasim"), "--flood", str(n), address],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        line = sim.stderr.readline()
        if b"listening" in line:
            break
        sim.wait()
    else:
        raise SystemExit("vexasim did not start")
    try:
        out = os.path.join(workdir, "out")
        memory = os.path.join(workdir, "peak")
        argv = ["/usr/bin/time", "-f", "%M", "-o", memory] + argv_for(address, out)
        start = time.monotonic()
        status = subprocess.call(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        seconds = time.monotonic() - start
        if status != 0:
            raise SystemExit(f"{argv[5]} failed with status {status}")
        os.unlink(out)
        with open(memory) as f:
            return seconds, int(f.read().split()[-1])
    finally:
        sim.terminate()
        sim.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("counts", nargs="*", type=int, default=[2000000, 8000000])
    args = parser.parse_args()
    bin_dir = os.path.join(args.build, "bin")
    import harness
    addresses = harness.loopback_addresses()

    def sigtap(address, out):
        return [os.path.join(bin_dir, "sigtap"), "-l", "-s", "-n", f"packets:{n}",
                address, "1A", "16", out]

    def plain_copy(address, out):
        return [os.path.join(bin_dir, "plain_copy"), address, str(n), out]

    print(f"{'units':>10} {'sigtap units/s':>16} {'plain copy units/s':>19} {'ratio':>6} "
          f"{'sigtap peak KB':>15}")
    with tempfile.TemporaryDirectory() as workdir:
        for n in args.counts:
            s_times, c_times, peaks = [], [], []
            for _ in range(args.runs):
                seconds, peak = run_once(bin_dir, addresses, sigtap, n, workdir)
                s_times.append(seconds)
                peaks.append(peak)
                seconds, _ = run_once(bin_dir, addresses, plain_copy, n, workdir)
                c_times.append(seconds)
            s_rate = n / statistics.median(s_times)
            c_rate = n / statistics.median(c_times)
            print(f"{n:>10} {s_rate:>16,.0f} {c_rate:>19,.0f} {c_rate / s_rate:>6.2f} "
                  f"{max(peaks):>15}")


if __name__ == "__main__":
    main()
