#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause
"""Writes the seed corpora of the framing, stream and command-line fuzz targets into
fuzz/corpus/<target>/. The stream seeds are real data-connection bytes of each
protocol, taken from the simulated unit (build it first; VEXA_BIN_DIR names its
folder, default build/debug/bin).

    fuzz/make_seeds.py
"""

import os
import pathlib
import sys

here = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(here.parent / "tests" / "e2e"))
os.environ.setdefault("VEXA_BIN_DIR", str(here.parent / "build" / "debug" / "bin"))

from vexasim import Client, DataListener, Vexasim, frame  # noqa: E402


def write(target, name, data):
    folder = here / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


def framing_seeds():
    event = "<event><l1_message name='pcm1A' state='OK'/></event>"
    mtp2 = "<event><mtp2_message id='m2mo3' value='in_service'/></event>"
    seeds = {
        "ok": frame("<ok/>"),
        "event_then_ok": frame(event) + frame(mtp2) + frame("<ok/>"),
        "job": frame("<job id='m2mo3' owner='ctrl2'/>"),
        "error": frame("<error reason='no such resource'>pcm9Z</error>"),
        "state": frame("<state><resource name='board'><attribute name='architecture' "
                       "value='vexa2.1'/></resource></state>"),
        "non_xml": frame("abc", "binary/file") + frame("<ok/>"),
        "long_length": b"Content-type: text/xml\r\nContent-length: 99999\r\n\r\n<ok/>",
        "cut_short": frame("<ok/>")[:-2],
        "bad_header": b"Content-kind: text/xml\r\nContent-length: 5\r\n\r\n<ok/>",
    }
    for name, data in seeds.items():
        write("framing", name, data)


def stream_seed(sim, element, attributes, protocol):
    with DataListener() as listener, Client(sim.address) as client:
        job = (f"<new><{element} ip_addr='127.0.0.1' ip_port='{listener.port}' tag='0'"
               f"{attributes}><pcm_source span='1A' timeslot='16'/></{element}></new>")
        client.command(job)
        conn, _ = listener.accept()
        data = b""
        while len(data) < 3000:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
    # The first byte chooses the protocol (and pcapng, one channel); see stream_fuzzer.cpp.
    write("stream", element, bytes([protocol]) + data[:3000])
    write("stream", element + "_classic", bytes([protocol | 0x08]) + data[:3000])
    write("stream", element + "_steps", bytes([protocol | 0x40]) + data[:3000])
    write("stream", element + "_limit_classic", bytes([protocol | 0x88]) + data[:3000])


def stream_seeds():
    monitors = [("mtp2_monitor", "", 0), ("lapd_monitor", "", 1),
                ("atm_aal0_monitor", "", 2), ("atm_aal2_monitor", " vpi='0' vci='5'", 3),
                ("atm_aal5_monitor", " vpi='0' vci='5'", 4), ("raw_monitor", "", 5)]
    with Vexasim("--rate", "2000") as sim:
        for element, attributes, protocol in monitors:
            stream_seed(sim, element, attributes, protocol)
        replay_seeds(sim)


def args_seeds():
    command_lines = [
        ["172.16.1.10", "1A", "16", "capture.pcapng"],
        ["-s", "-n", "duration:4", "127.0.0.2", "1A", "2A", "16", "1B", "1", "out.pcapng"],
        ["-p", "aal2", "-a", "0:7", "172.16.1.10", "1A", "1-15,17-31", "aal2.pcapng"],
        ["-c", "-n", "packets:200", "-t", "utc", "10.0.0.1", "sdh1:hop1_1", "x.pcap"],
        ["-p", "lapd", "-f", "fisu=no", "-f", "esnf=yes", "10.0.0.1", "1A", "1,2", "\\\\.\\pipe\\cap"],
        ["-v", "-l", "-b", "56", "10.0.0.1", "pcm55", "1-31", "-"],
    ]
    for i, words in enumerate(command_lines):
        write("args", f"line{i}", b"\0".join(w.encode() for w in words))


def versions_seeds():
    cases = [(0, "vexa2.1", "vexa2_failsafe_9a", "vexa2_system_36b.vexa"),
             (0, "vexa2.1", "vexa2_failsafe_8z", "vexa2_system_37a.vexa"),
             (1, "vexa2", "vexa2_system_32z", "vexa2_failsafe_9a.vexa"),
             (1, "orla3.0", "orla3_system_38a", "orla3_failsafe_15a"),
             (0, "vexa1.5", "vexa1_failsafe_5.", "vexa1_system_31a.vexa"),
             (0, "vexa9", "x", "vexa3_system_40a")]
    for i, (target, *texts) in enumerate(cases):
        write("versions", f"case{i}", bytes([target]) + b"\0".join(t.encode() for t in texts))


def primitive(opcode, data=b""):
    body = b"\0\0\x21" + bytes([opcode]) + b"\0\0" + data
    return len(body).to_bytes(2, "big") + body


def lapd_seeds():
    seeds = {
        "confirm_data": primitive(6) + primitive(2, b"hello world"),
        "indication_release": primitive(7) + primitive(10) + primitive(6),
        "mdl": primitive(16, b"C") + primitive(16),
        "unexpected": primitive(3) + primitive(8, b"\xff") + primitive(17),
        "short_data": primitive(2, b"hi") + primitive(2),
        "too_long": (307).to_bytes(2, "big") + bytes(307),
    }
    for name, data in seeds.items():
        write("lapd", name, data)


def replay_seeds(sim):
    """Small captures as sigtap writes them, and the same packets as MTP-3."""
    import subprocess
    import tempfile
    from harness import binary
    with tempfile.TemporaryDirectory() as work:
        mtp2 = os.path.join(work, "mtp2.pcapng")
        subprocess.run([binary("sigtap"), "-s", "-n", "packets:8", sim.address, "1A", "16", mtp2],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30, check=True)
        with open(mtp2, "rb") as f:
            data = f.read()
        write("replay", "sigtap_mtp2", b"\0" + data)
        mtp3 = os.path.join(work, "mtp3.pcapng")
        subprocess.run(["editcap", "-T", "mtp3", "-C", "0:3", "-L", mtp2, mtp3], check=True)
        with open(mtp3, "rb") as f:
            write("replay", "as_mtp3", b"\0" + f.read())


if __name__ == "__main__":
    lapd_seeds()
    versions_seeds()
    framing_seeds()
    args_seeds()
    stream_seeds()
