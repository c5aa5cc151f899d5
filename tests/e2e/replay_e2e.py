# SPDX-License-Identifier: BSD-2-Clause
"""What the pcapsend and pcapfeed end-to-end tests share: captures written here or by
Wireshark's tools, a scripted unit that answers the frame-relay job and connects back
to take the frames, the frames cut out of the data stream, and MSU payloads read by
tshark."""

import json
import os
import re
import socket
import struct
import subprocess
import threading
import time

import harness
from scripted_peer import ScriptedPeer, Step, connect_steps
from vexasim import Client

PAUSE = harness.PAUSE
MTP2_PREFS = ["-o", "mtp2.capture_contains_frame_check_sequence:TRUE"]
FIXED = b"\x00\x03\x00\x00"
FR_JOB = "<job id='frly1' owner='ctl7'/>"
DRAIN = "Sleeping to drain buffers.\n"


def summary(total):
    return f"packet bytes replayed: {total}. {DRAIN}"


def fcs16(data):
    """CRC-16/X.25, the FCS an MTP-2 unit ends with, low byte first."""
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return struct.pack("<H", crc ^ 0xFFFF)


def msu(n, first=0):
    """An MTP-2 MSU of n bytes (BSN, FSN, LI, SIO, SIF) without FCS."""
    body = bytes((first + i) & 0xFF for i in range(n - 3))
    return bytes([0x81, 0x82, min(n - 3, 63)]) + body


FISU = bytes([0x81, 0x82, 0x00])
LSSU = bytes([0x81, 0x82, 0x01, 0x01])


def pcapng(linktype, packets, big_endian=False, idb_options=b"", times_us=None):
    """One section, one interface of `linktype` (its options `idb_options`, see
    option()), one enhanced packet block each, a millisecond apart or at `times_us`
    (microseconds from the first); in this machine's byte order, or big-endian."""
    order = ">" if big_endian else "<"

    def block(kind, body):
        body += b"\0" * (-len(body) % 4)
        return (struct.pack(order + "II", kind, len(body) + 12) + body
                + struct.pack(order + "I", len(body) + 12))
    out = [block(0x0A0D0D0A, struct.pack(order + "IHHq", 0x1A2B3C4D, 1, 0, -1)),
           block(1, struct.pack(order + "HHI", linktype, 0, 65535) + idb_options)]
    for i, data in enumerate(packets):
        us = 1_700_000_000_000_000 + (i * 1000 if times_us is None else times_us[i])
        out.append(block(6, struct.pack(order + "IIIII", 0, us >> 32, us & 0xFFFFFFFF,
                                        len(data), len(data)) + data))
    return b"".join(out)


def option(code, value, big_endian=False):
    """One option of a block, its value padded to 4 bytes."""
    head = struct.pack((">" if big_endian else "<") + "HH", code, len(value))
    return head + value + b"\0" * (-len(value) % 4)


def fcslen(length, big_endian=False):
    """The interface block's option that gives the length of the packets' FCS, and the
    end of the options."""
    return option(13, bytes([length]), big_endian) + option(0, b"", big_endian)


def epb(data, total=None, closing=None):
    """An enhanced packet block of this machine's byte order for interface 0, whose
    total length reads `total` at its start and `closing` at its end when given."""
    body = struct.pack("<IIIII", 0, 0, 0, len(data), len(data)) + data
    body += b"\0" * (-len(body) % 4)
    length = len(body) + 12
    return (struct.pack("<II", 6, length if total is None else total) + body
            + struct.pack("<I", length if closing is None else closing))


def write_pcapng(path, linktype, packets):
    with open(path, "wb") as f:
        f.write(pcapng(linktype, packets))


def text2pcap(directory, name, linktype, packets):
    """A classic pcap written by text2pcap from a hex dump, converted to pcapng by
    editcap: files made by Wireshark's tools, not ours."""
    dump = os.path.join(directory, name + ".txt")
    with open(dump, "w") as f:
        for data in packets:
            f.write("000000 " + " ".join(f"{b:02x}" for b in data) + "\n")
    classic = os.path.join(directory, name + ".pcap")
    modern = os.path.join(directory, name + ".pcapng")
    subprocess.run(["text2pcap", "-q", "-F", "pcap", "-l", str(linktype), dump, classic], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["editcap", "-F", "pcapng", classic, modern], check=True)
    return classic, modern


def frames(stream):
    """The transmit frames of a data stream: (fixed bytes, signal unit) pairs; raises
    if the stream is not frames back to back."""
    out, at = [], 0
    while at < len(stream):
        if at + 2 > len(stream):
            raise AssertionError(f"stream ends inside a length field at {at}")
        length = int.from_bytes(stream[at:at + 2], "big")
        body = stream[at + 2:at + 2 + length]
        if len(body) != length:
            raise AssertionError(f"stream ends inside a frame at {at}")
        out.append((body[:4], body[4:]))
        at += 2 + length
    return out


def units(stream):
    """The signal units of a stream of well-formed frames."""
    got = frames(stream)
    assert all(fixed == FIXED for fixed, _ in got), got[:3]
    return [unit for _, unit in got]


class ConnectingUnit:
    """A scripted unit that answers the client's connect and its frame-relay job (or
    refuses it), then, if `connect` is set, connects back to the job's ip_addr:ip_port
    from its own address as a real unit does and collects the stream until the client
    closes it (or, with `close_at_once`, closes it at once)."""

    def __init__(self, job_answer=FR_JOB, connect=True, close_at_once=False):
        self.peer = ScriptedPeer(connect_steps(ip_addr="127.0.0.1") + [Step(job_answer)])
        self.address = self.peer.address
        self.connect = connect
        self.close_at_once = close_at_once
        self.connected = threading.Event()
        self.data = bytearray()
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._connect_back, daemon=True)

    def __enter__(self):
        self.peer.__enter__()
        if self.connect:
            self._thread.start()
        return self

    def __exit__(self, *exc):
        self.peer.__exit__(*exc)
        if self.connect:
            self._thread.join(30)
        return False

    def commands(self):
        return self.peer.bodies()

    def received(self):
        with self._lock:
            return bytes(self.data)

    def _job_port(self):
        end = time.monotonic() + 10
        while time.monotonic() < end:
            for body in self.peer.bodies():
                found = re.search(r"<fr_layer ip_addr='([\d.]+)' ip_port='(\d+)'", body)
                if found:
                    return found.group(1), int(found.group(2))
            time.sleep(0.01)
        return None

    def _connect_back(self):
        target = self._job_port()
        if target is None:
            return
        conn = socket.socket()
        if self.close_at_once:
            # a small window, so that the replay's sends wait for the close instead of
            # all fitting into the system's buffers before it (as they may under load)
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        conn.settimeout(30)
        conn.bind((self.address, 0))
        conn.connect(target)
        self.connected.set()
        with conn:
            if self.close_at_once:
                return
            while True:
                try:
                    chunk = conn.recv(65536)
                except OSError:
                    return
                if not chunk:
                    return
                with self._lock:
                    self.data.extend(chunk)


def run_replay(unit, args, program="pcapsend", timeout=30):
    return harness.run(program, list(args[:-3]) + [unit.address] + list(args[-3:]), timeout=timeout)


def tshark_packets(path, prefs=()):
    """The raw bytes of every packet tshark reads from a capture, in order."""
    done = subprocess.run([harness.tshark(), "-r", path, "-T", "json", "-x"] + list(prefs),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if done.returncode != 0:
        raise AssertionError(f"tshark could not read {path}: {done.stderr.decode()}")
    return [bytes.fromhex(p["_source"]["layers"]["frame_raw"][0]) for p in json.loads(done.stdout)]


def msu_payloads(path, linktype):
    """The MSU payloads (service information octet and signalling information) of an
    MTP-2 capture with FCS (link type 140) or an MTP-3 capture (141), as tshark reads them."""
    if linktype == 141:
        return tshark_packets(path)
    packets = tshark_packets(path, MTP2_PREFS)
    return [p[3:-2] for p in packets if len(p) > 5 and (p[2] & 0x3F) >= 3]


CONNECTION = ("<new><connection><pcm_source span='2A' timeslot='1'/>"
              "<pcm_sink span='1A' timeslot='{}'/></connection></new>")


class RoundTripCase(harness.TempDirTest):
    """The steps of a round trip; see test_replay_roundtrip.py."""

    def capture(self, sim, timeslot, packets, name):
        result = harness.run("sigtap", ["-s", "-n", f"packets:{packets}", sim.address, "1A",
                                        str(timeslot), name], cwd=self.dir)
        self.assertEqual(result.status, 0, result)
        return self.path(name)

    def replay_and_capture_again(self, sim, capture, count, timeslot):
        """Replays `capture` onto 1A:timeslot while a second sigtap captures `count`
        packets there."""
        (replay,), second = self.replays_captured(sim, [capture], count, timeslot)
        self.assertEqual(replay.status, 0, replay)
        return replay, second

    def replays_captured(self, sim, captures, count, timeslot, options=(), replay=None):
        """Replays each of `captures` in turn onto 1A:timeslot (with pcapsend's
        `options`) while a second sigtap captures `count` packets there; the replays'
        results and the second capture. A connection into that timeslot keeps its
        monitor on what the line carries, so that it streams no generated units before
        or after. `replay(capture, second)` runs one replay in place of a plain run."""
        if replay is None:
            def replay(capture, _):
                return harness.run("pcapsend", list(options) + [sim.address, capture, "1A",
                                                                 str(timeslot)])
        with Client(sim.address) as holder:
            self.assertIn("<job ", holder.command(CONNECTION.format(timeslot))[1])
            second = harness.Running("sigtap", ["-s", "-n", f"packets:{count}", sim.address,
                                                "1A", str(timeslot), "second"], cwd=self.dir)
            self.assertTrue(second.wait_for_stderr("capturing packets"), second.stderr_so_far())
            replays = [replay(capture, self.path("second")) for capture in captures]
            captured = second.finish()
            self.assertEqual(captured.status, 0, captured)
        return replays, self.path("second")

    def first_capture(self, sim):
        first = self.capture(sim, 16, 600, "first")
        lengths = [int(li) for (li,) in harness.tshark_fields(first, ["mtp2.li"], MTP2_PREFS)]
        self.assertTrue(any(li < 3 for li in lengths), "FISUs and LSSUs to skip")
        payloads = msu_payloads(first, 140)
        self.assertGreater(len(payloads), 20)
        return first, payloads
