#!/usr/bin/env python3
"""Flood benchmark of the simulated unit: vexasim --flood N streams N small signal units
(MTP-2 FISUs) of one monitor job to a reader that discards them; prints units per second.

    bench/flood_bench.py [--units N] [--bin DIR]

DIR is the folder of the built binaries (default build/release/bin, else build/debug/bin).
The time runs from the first byte received to the last.
"""

import argparse
import os
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def default_bin_dir():
    for preset in ("release", "debug"):
        d = os.path.join(ROOT, "build", preset, "bin")
        if os.path.exists(os.path.join(d, "vexasim")):
            return d
    return os.path.join(ROOT, "build", "release", "bin")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--units", type=int, default=50_000_000)
    parser.add_argument("--bin", default=os.environ.get("VEXA_BIN_DIR") or default_bin_dir())
    args = parser.parse_args()
    os.environ["VEXA_BIN_DIR"] = args.bin
    sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
    from vexasim import Client, DataListener, Vexasim

    with Vexasim("--flood", args.units) as sim, Client(sim.address) as client:
        data = DataListener()
        _, answer = client.command(
            f"<new><mtp2_monitor  ip_addr='127.0.0.1' ip_port='{data.port}' tag='0'>"
            "<pcm_source span='1A' timeslot='16'/></mtp2_monitor></new>")
        if not answer.startswith("<job"):
            sys.exit(f"the monitor job was refused: {answer}")
        conn, _ = data.accept()
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        conn.settimeout(1.0)
        buffer = bytearray(8 << 20)
        view = memoryview(buffer)
        total, first, last = 0, None, None
        while True:
            try:
                n = conn.recv_into(view)
            except (socket.timeout, TimeoutError):
                break            # the flood is over: the unit has gone quiet
            if n == 0:
                break
            now = time.perf_counter()
            first = first or now
            last = now
            total += n
        elapsed = (last - first) if first and last and last > first else float("nan")
        rate = args.units / elapsed
        print(f"{args.units} signal units, {total} bytes in {elapsed:.3f} s: "
              f"{rate / 1e6:.2f} million signal units per second "
              f"({total / elapsed / 1e6:.0f} MB/s)")


if __name__ == "__main__":
    main()
