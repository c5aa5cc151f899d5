# SPDX-License-Identifier: BSD-2-Clause
"""Starts the simulated unit for end-to-end tests, and talks to it.

    with Vexasim("--profile", "orla3.0") as sim:      # a fresh loopback address
        client = Client(sim.address)                    # a control connection
        events, answer = client.command("<nop/>")       # events before the answer, answer
        ...
    sim.address is where it listens (port 2089); sim.stderr() what it printed so far.

The simulator is stopped at the end of the block; if the block failed, its standard
error is printed to help find out why. A block that passed fails all the same when the
simulator did not end within 10 seconds of its stop, or reported a fault of the
sanitizer builds (a race, a leak, a bad access) on its standard error. DataListener accepts the unit's data
connections on a port of its own and collects what arrives.
"""

import os
import re
import socket
import subprocess
import sys
import threading
import time

import harness

LISTENING = b"vexasim: listening on "
SANITIZER_REPORT = re.compile(r"(ERROR|WARNING): \w*Sanitizer|runtime error:")
_addresses = harness.loopback_addresses()


class Vexasim:
    def __init__(self, *options, attempts=20, env=None):
        self.options = [str(o) for o in options]
        self.attempts = attempts
        self.env = env  # the simulator's environment; None: the test's own
        self.address = None
        self.proc = None
        self.killed = False  # it did not end when asked to stop
        self._err = bytearray()
        self._lock = threading.Condition()

    def __enter__(self):
        for _ in range(self.attempts):
            address = next(_addresses)
            if self._start(address):
                self.address = address
                return self
        raise AssertionError("vexasim did not start: " + self.stderr())

    def _start(self, address):
        self._close_stderr()
        self._err = bytearray()
        self.proc = subprocess.Popen([harness.binary("vexasim")] + self.options + [address],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, env=self.env)
        self._pump_thread = threading.Thread(target=self._pump, args=(self.proc.stderr,), daemon=True)
        self._pump_thread.start()
        end = time.monotonic() + 10
        with self._lock:
            while LISTENING not in self._err:
                if self.proc.poll() is not None or time.monotonic() > end:
                    self.proc.wait()
                    return False
                self._lock.wait(0.05)
        return True

    def _pump(self, stream):
        while True:
            chunk = stream.read1(65536)
            with self._lock:
                if chunk:
                    self._err.extend(chunk)
                self._lock.notify_all()
            if not chunk:
                return

    def stderr(self):
        with self._lock:
            return self._err.decode("latin-1")

    def wait_for_stderr(self, text, timeout=10, count=1):
        """True once `text` has appeared `count` times on the unit's error stream."""
        end = time.monotonic() + timeout
        with self._lock:
            while self._err.count(text.encode()) < count:
                if time.monotonic() > end:
                    return False
                self._lock.wait(0.05)
            return True

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.killed = True
                self.proc.kill()
                self.proc.wait()
        self._close_stderr()
        return self.proc.returncode if self.proc else None

    def _close_stderr(self):
        if self.proc and self.proc.stderr and not self.proc.stderr.closed:
            if self.proc.poll() is None:
                return
            self._pump_thread.join(5)
            self.proc.stderr.close()

    def __exit__(self, kind, value, trace):
        self.stop()
        if kind is not None:
            sys.stderr.write("---- vexasim stderr ----\n" + self.stderr() + "\n")
            return False
        report = SANITIZER_REPORT.search(self.stderr())
        if report or self.killed:
            sys.stderr.write("---- vexasim stderr ----\n" + self.stderr() + "\n")
            raise AssertionError("vexasim " + ("reported " + report.group(0) if report
                                               else "did not end within 10 s of its stop"))
        return False


def frame(body, content_type="text/xml"):
    data = body.encode("latin-1") if isinstance(body, str) else body
    return (f"Content-type: {content_type}\r\nContent-length: {len(data)}\r\n\r\n"
            .encode() + data)


def is_event(body):
    return body.lstrip().startswith("<event>")


class Client:
    """A control connection speaking the unit's framing."""

    def __init__(self, address, timeout=10):
        self.sock = socket.create_connection((address, 2089), timeout=timeout)
        self.buffer = b""

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def send(self, body, content_type="text/xml"):
        self.sock.sendall(frame(body, content_type))

    def send_raw(self, data):
        self.sock.sendall(data)

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError("the unit closed the connection")
        self.buffer += chunk

    def read_message(self):
        """Returns (content type, body text) of the next message from the unit."""
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        head, _, rest = self.buffer.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        if len(lines) != 2 or not lines[0].startswith("Content-type: ") \
                or not lines[1].startswith("Content-length: "):
            raise AssertionError(f"bad framing from the unit: {head!r}")
        length = int(lines[1][len("Content-length: "):])
        while len(rest) < length:
            self._fill()
            rest = self.buffer.partition(b"\r\n\r\n")[2]
        self.buffer = rest[length:]
        return lines[0][len("Content-type: "):], rest[:length].decode("latin-1")

    def next_answer(self):
        """Reads up to the next non-event message: (events, answer body)."""
        events = []
        while True:
            kind, body = self.read_message()
            if kind == "text/xml" and is_event(body):
                events.append(body)
            else:
                return events, body

    def command(self, body):
        self.send(body)
        return self.next_answer()

    def closed_by_peer(self, timeout=5):
        """True if the unit closes the connection within `timeout` seconds."""
        self.sock.settimeout(timeout)
        try:
            while True:
                if not self.sock.recv(65536):
                    return True
        except (socket.timeout, TimeoutError):
            return False
        except ConnectionResetError:
            return True


class DataListener:
    """Listens on 127.0.0.1 (a port the system picks) for the unit's data connections."""

    def __init__(self, host="127.0.0.1"):
        self.sock = socket.socket()
        self.sock.bind((host, 0))
        self.sock.listen(8)
        self.host = host
        self.port = self.sock.getsockname()[1]
        self.accepted = []

    def accept(self, timeout=5):
        """Returns (connection, peer address) or raises socket.timeout. Connections
        accepted are closed with the listener."""
        self.sock.settimeout(timeout)
        conn, peer = self.sock.accept()
        conn.settimeout(timeout)
        self.accepted.append(conn)
        return conn, peer[0]

    def close(self):
        for conn in self.accepted:
            conn.close()
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def read_records(conn, count, timeout=10):
    """Reads `count` data-stream records (2-byte length + signal unit); returns the units."""
    units, buffer = [], b""
    end = time.monotonic() + timeout
    while len(units) < count:
        while len(buffer) >= 2 and len(buffer) - 2 >= int.from_bytes(buffer[:2], "big"):
            n = int.from_bytes(buffer[:2], "big")
            units.append(buffer[2:2 + n])
            buffer = buffer[2 + n:]
            if len(units) == count:
                return units
        if time.monotonic() > end:
            raise AssertionError(f"only {len(units)} of {count} signal units arrived")
        chunk = conn.recv(65536)
        if not chunk:
            raise AssertionError(f"data connection closed after {len(units)} units")
        buffer += chunk
    return units


def attributes(body, element):
    """The attributes of the first `element` in an answer, as a dict."""
    m = re.search(r"<" + element + r"((?:\s+[\w ]+?=(?:'[^']*'|\"[^\"]*\"))*)\s*/?>", body)
    if not m:
        return None
    return {k.strip(): v[1:-1] for k, v in re.findall(r"([\w][\w ]*?)=('[^']*'|\"[^\"]*\")", m.group(1))}


def resource_attributes(body):
    """The name=value attribute elements of a resource answer, in order."""
    return re.findall(r"<attribute name='([^']*)' value='([^']*)'/>", body)
