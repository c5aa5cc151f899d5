# SPDX-License-Identifier: BSD-2-Clause
"""What the vexa-extcap end-to-end tests share: a scratch HOME whose personal
Wireshark extcap folder (tshark 4.0: ~/.config/wireshark/extcap) holds a copy of
the program, and tshark runs against it."""

import os
import shutil
import struct
import subprocess
import time

import harness

EXTCAP_FOLDER = os.path.join(".config", "wireshark", "extcap")


class ScratchWireshark(harness.TempDirTest):
    """A test case with a scratch HOME in which Wireshark finds vexa-extcap."""

    def setUp(self):
        super().setUp()
        self.home = self.path("home")
        folder = os.path.join(self.home, EXTCAP_FOLDER)
        os.makedirs(folder)
        self.extcap = os.path.join(folder, "vexa-extcap")
        shutil.copy2(harness.binary("vexa-extcap"), self.extcap)

    def environment(self):
        """The scratch HOME decides which units file vexa-extcap reads."""
        env = {k: v for k, v in os.environ.items() if k not in ("VEXA_UNITS", "XDG_CONFIG_HOME")}
        return dict(env, HOME=self.home)

    def tshark(self, args, timeout=60):
        return subprocess.run([harness.tshark()] + args, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=self.environment(), timeout=timeout,
                              cwd=self.dir)

    def start_tshark(self, args):
        return subprocess.Popen([harness.tshark()] + args, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=self.environment(), cwd=self.dir)

    def wait_until_stopped(self, monitor_jobs, address):
        """Waits up to 5 seconds for the copies to end and the unit's jobs to go."""
        deadline = time.monotonic() + 5
        while (self.running_copies() or monitor_jobs(address)) \
                and time.monotonic() < deadline:
            time.sleep(0.1)

    def running_copies(self):
        """Process ids of running programs started from the scratch copy."""
        found = []
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                if os.readlink(f"/proc/{pid}/exe") == self.extcap:
                    found.append(int(pid))
            except OSError:
                pass
        return found


def wait_for_size(path, size, timeout=10):
    """Waits until the file at `path` holds `size` bytes or more (at most `timeout` s)."""
    deadline = time.monotonic() + timeout
    while (not os.path.exists(path) or os.path.getsize(path) < size) \
            and time.monotonic() < deadline:
        time.sleep(0.02)


def capture_args(address, channels, extra=(), packets=20, out="out.pcapng"):
    """tshark's command line for a capture through the Vexa interface."""
    args = ["-i", "vexa", "-o", f"extcap.vexa.unit:{address}",
            "-o", f"extcap.vexa.channels:{channels}"]
    for name, value in extra:
        args += ["-o", f"extcap.vexa.{name}:{value}"]
    return args + ["-a", f"packets:{packets}", "-w", out]


def pcapng_blocks(path):
    """The blocks of a little-endian pcapng file, in order: (type, body)."""
    with open(path, "rb") as f:
        data = f.read()
    at, blocks = 0, []
    while at + 12 <= len(data):
        kind, size = struct.unpack_from("<II", data, at)
        if size < 12 or at + size > len(data):
            break
        blocks.append((kind, data[at + 8:at + size - 4]))
        at += size
    return blocks


def statistics_in_order(path):
    """Each interface statistics block of the file, as a dict of its interface, the
    time stamps (milliseconds), its options by name, and the enhanced packet blocks of
    that interface before it."""
    names = {2: "isb_starttime", 3: "isb_endtime", 4: "isb_ifrecv", 5: "isb_ifdrop"}
    packets, found = {}, []
    for kind, body in pcapng_blocks(path):
        if kind == 6:
            interface = struct.unpack_from("<I", body)[0]
            packets[interface] = packets.get(interface, 0) + 1
        elif kind == 5:
            interface, high, low = struct.unpack_from("<III", body)
            block = {"interface": interface, "time": high << 32 | low,
                     "packets_before": packets.get(interface, 0)}
            at = 12
            while at + 4 <= len(body):
                code, length = struct.unpack_from("<HH", body, at)
                if code == 0:
                    break
                value = body[at + 4:at + 4 + length]
                if code in (2, 3):
                    high, low = struct.unpack("<II", value)
                    block[names[code]] = high << 32 | low
                elif code in names:
                    block[names[code]] = struct.unpack("<Q", value)[0]
                at += 4 + (length + 3) // 4 * 4
            found.append(block)
    return found
