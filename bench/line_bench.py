#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""What the simulated line costs the simulator: its CPU time (user and system, from
/proc) per player while players at a high line speed are fed without a pause, for
idle connection jobs joining every timeslot, and for LAPD layers whose links are up
with the simulator's own peer and idle.

    bench/line_bench.py [--players P] [--speed S ...] [--connections C] [--lapd-layers L]
                        [--seconds T] [--rounds R] [--bin DIR ...]

Each --bin DIR (the folder of built binaries; default build/release/bin, else
build/debug/bin) is a contender: give two to compare builds in one run. The rounds
take the contenders in turn; each figure is the median over the rounds, with the lowest
and highest. The machine's load is printed beside the figures.
"""

import argparse
import os
import socket
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from flood_bench import SPANS, default_bin_dir, load, start_sim  # noqa: E402
from vexasim import Client, DataListener  # noqa: E402


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def share_of_a_core(pid, seconds):
    cpu, start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(pid) - cpu) / (time.monotonic() - start)


def new_job(client, body):
    _, answer = client.command(f"<new>{body}</new>")
    if not answer.startswith("<job"):
        raise SystemExit(f"a job was refused: {answer}")


def players_round(bin_dir, players, speed, seconds):
    """Share of a core per player, and the octets per second each player played."""
    sim, address = start_sim(bin_dir, ["--line-speed", str(speed)])
    stop = threading.Event()
    sent = [0] * players

    def feed(conn, k):
        chunk = b"\xd5" * 16384
        try:
            while not stop.is_set():
                conn.sendall(chunk)
                sent[k] += len(chunk)
        except OSError:
            pass

    try:
        with Client(address, timeout=60) as client, DataListener() as data:
            feeds = []
            for k in range(players):
                new_job(client, f"<player><tcp_source ip_addr='127.0.0.1' ip_port='{data.port}'/>"
                                f"<pcm_sink span='{SPANS[k // 31]}' timeslot='{k % 31 + 1}'/></player>")
                conn, _ = data.accept(30)
                conn.settimeout(None)
                # A small buffer, so that the count of what was sent follows the player.
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
                feeds.append(conn)
            threads = [threading.Thread(target=feed, args=(c, k), daemon=True)
                       for k, c in enumerate(feeds)]
            for t in threads:
                t.start()
            time.sleep(0.5)
            before = sum(sent)
            start = time.monotonic()
            share = share_of_a_core(sim.pid, seconds)
            rate = (sum(sent) - before) / (time.monotonic() - start) / players
            stop.set()
            for c in feeds:
                c.shutdown(socket.SHUT_RDWR)
            for t in threads:
                t.join(5)
            return share / players, rate
    finally:
        stop.set()
        sim.terminate()
        sim.wait()


def idle_round(bin_dir, connections, seconds):
    """Share of a core for `connections` idle connection jobs."""
    sim, address = start_sim(bin_dir, [])
    try:
        with Client(address, timeout=60) as client:
            for k in range(connections):
                span, ts = SPANS[k // 31], k % 31 + 1
                new_job(client, f"<connection><pcm_source span='{span}' timeslot='{ts}'/>"
                                f"<pcm_sink span='{SPANS[-1 - k // 31]}' timeslot='{ts}'/></connection>")
            time.sleep(0.5)
            return share_of_a_core(sim.pid, seconds)
    finally:
        sim.terminate()
        sim.wait()


def lapd_round(bin_dir, layers, seconds):
    """Share of a core for `layers` LAPD layers, each link up with the own peer."""
    sim, address = start_sim(bin_dir, [])
    try:
        with Client(address, timeout=60) as client, DataListener() as data:
            conns = []
            for k in range(layers):
                span, ts = SPANS[k // 31], k % 31 + 1
                new_job(client, f"<lapd_layer side='user' sapi='0' tei='0' ip_addr='127.0.0.1' "
                                f"ip_port='{data.port}' tag='0'><pcm_source span='{span}' "
                                f"timeslot='{ts}'/><pcm_sink span='{span}' timeslot='{ts}'/>"
                                f"</lapd_layer>")
                conn, _ = data.accept(30)
                conn.sendall(bytes([0, 6, 0, 0, 0x21, 5, 0, 0]))  # DL-ESTABLISH request
                conns.append(conn)
            for conn in conns:  # the confirmation
                conn.settimeout(10)
                if len(conn.recv(8)) == 0:
                    raise SystemExit("a LAPD layer closed its connection")
            time.sleep(0.5)
            share = share_of_a_core(sim.pid, seconds)
            for conn in conns:
                conn.close()
            return share
    finally:
        sim.terminate()
        sim.wait()


def report(title, unit, values):
    print(f"\n{title}, load {load()}")
    print(f"  {'contender':40} {'median ' + unit:>22} {'lowest':>8} {'highest':>8}")
    for b, r in values.items():
        print(f"  {b[-40:]:40} {statistics.median(r):22.2f} {min(r):8.2f} {max(r):8.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--players", type=int, default=31)
    parser.add_argument("--speed", type=int, nargs="+", default=[50, 1000])
    parser.add_argument("--connections", type=int, default=496)
    parser.add_argument("--lapd-layers", type=int, default=62)
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--bin", action="append", default=[])
    args = parser.parse_args()
    if max(args.players, args.connections, args.lapd_layers) > 31 * len(SPANS):
        raise SystemExit(f"at most {31 * len(SPANS)} timeslots")
    bins = args.bin or [os.environ.get("VEXA_BIN_DIR") or default_bin_dir()]
    print(f"load before: {load()}")
    for speed in args.speed:
        shares = {b: [] for b in bins}
        rates = {b: [] for b in bins}
        for _ in range(args.rounds):
            for b in bins:
                share, rate = players_round(b, args.players, speed, args.seconds)
                shares[b].append(100 * share)
                rates[b].append(rate / 1e6)
        report(f"{args.players} players at line speed {speed} ({8000 * speed / 1e6:g} MB/s each), "
               f"{args.rounds} rounds", "% of a core per player", shares)
        report("  the same rounds: what each player took in", "MB/s per player", rates)
    idle = {b: [] for b in bins}
    for _ in range(args.rounds):
        for b in bins:
            idle[b].append(100 * idle_round(b, args.connections, args.seconds))
    report(f"{args.connections} idle connections, {args.rounds} rounds", "% of a core", idle)
    lapd = {b: [] for b in bins}
    for _ in range(args.rounds):
        for b in bins:
            lapd[b].append(100 * lapd_round(b, args.lapd_layers, args.seconds))
    report(f"{args.lapd_layers} LAPD layers, links up and idle, {args.rounds} rounds",
           "% of a core", lapd)


if __name__ == "__main__":
    main()
