# SPDX-License-Identifier: BSD-2-Clause
"""vexasim --daemon leaves the terminal it was started from alone once it has returned:
what it says on a restart and when it stops goes to its --log-file (appended), or
nowhere; a log file it cannot open is reported there, with status 1, before it starts."""

import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from test_vexasim_firmware import RESET_CPU, SET_BOOT_MODE, wait_until_accepting  # noqa: E402
from vexasim import Client  # noqa: E402


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def stop(pid):
    """Stops the daemon by its process id; True once it has ended."""
    if alive(pid):
        os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + 10
    while alive(pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    return not alive(pid)


def wait_for_text(path, text, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(path, "rb") as f:
            if text in f.read():
                return True
        time.sleep(0.05)
    return False


class DaemonOutput(unittest.TestCase):
    def start(self, *options):
        """Starts vexasim --daemon with its standard output and error on pipes, as in
        sim=$(vexasim --daemon ...) at a terminal; returns (pid, its error pipe, address)."""
        address = harness.unused_address()
        starter = subprocess.Popen([harness.binary("vexasim"), "--daemon", "--restart-time", "300",
                                    *options, address],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        self.addCleanup(starter.stderr.close)
        out = starter.stdout.read()     # the end of it once the starter has returned
        starter.stdout.close()
        self.assertEqual(starter.wait(20), 0)
        pid = int(out)
        self.addCleanup(stop, pid)
        return pid, starter.stderr, address

    def restart_and_stop(self, pid, address, log=None):
        with Client(address) as client:
            self.assertEqual(client.command(SET_BOOT_MODE.format("normal"))[1], "<ok/>")
            self.assertEqual(client.command(RESET_CPU), ([], "<ok/>"))
            self.assertTrue(client.closed_by_peer(3))
        wait_until_accepting(address)
        if log:
            self.assertTrue(wait_for_text(log, b"back up in the system image"))
        self.assertTrue(stop(pid), "kill stops it")

    def assert_nothing_after_return(self, pipe):
        ready, _, _ = select.select([pipe], [], [], 5)
        self.assertTrue(ready, "the pipe is let go: nothing holds it open")
        self.assertEqual(os.read(pipe.fileno(), 65536), b"", "nothing reaches the terminal")

    def test_its_messages_go_to_the_log_file(self):
        with tempfile.TemporaryDirectory() as scratch:
            log = os.path.join(scratch, "vexasim.log")
            with open(log, "wb") as f:
                f.write(b"an earlier run\n")
            pid, pipe, address = self.start("--log-file", log)
            self.restart_and_stop(pid, address, log)
            self.assert_nothing_after_return(pipe)
            with open(log, "rb") as f:
                lines = f.read().decode().splitlines()
            self.assertEqual(lines, ["an earlier run",
                                     f"vexasim: listening on {address} port 2089 (vexa2.1)",
                                     "vexasim: restarting, back in 300 ms",
                                     "vexasim: back up in the system image",
                                     "vexasim: stopped"])

    def test_without_a_log_file_they_go_nowhere(self):
        pid, pipe, address = self.start()
        self.restart_and_stop(pid, address)
        self.assert_nothing_after_return(pipe)

    def test_a_log_file_it_cannot_open(self):
        with tempfile.TemporaryDirectory() as scratch:
            log = os.path.join(scratch, "no such folder", "vexasim.log")
            address = harness.unused_address()
            done = subprocess.run([harness.binary("vexasim"), "--daemon", "--log-file", log, address],
                                  stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
            self.assertEqual(done.returncode, 1)
            self.assertEqual(done.stdout, b"")
            self.assertEqual(done.stderr.decode(), f"vexasim: cannot open log file {log}: "
                                                   "No such file or directory\n")
            with self.assertRaises(ConnectionRefusedError, msg="no unit was started"):
                socket.create_connection((address, 2089), timeout=2).close()


if __name__ == "__main__":
    unittest.main()
