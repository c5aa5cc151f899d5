# SPDX-License-Identifier: BSD-2-Clause
"""What the vexa-extcap end-to-end tests share: a scratch HOME whose personal
Wireshark extcap folder (tshark 4.0: ~/.config/wireshark/extcap) holds a copy of
the program, and tshark runs against it."""

import os
import shutil
import subprocess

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


def capture_args(address, channels, extra=(), packets=20, out="out.pcapng"):
    """tshark's command line for a capture through the Vexa interface."""
    args = ["-i", "vexa", "-o", f"extcap.vexa.unit:{address}",
            "-o", f"extcap.vexa.channels:{channels}"]
    for name, value in extra:
        args += ["-o", f"extcap.vexa.{name}:{value}"]
    return args + ["-a", f"packets:{packets}", "-w", out]
