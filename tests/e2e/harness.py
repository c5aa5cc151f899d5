"""Runs the suite's real binaries the way a user does, for the end-to-end tests.

A program is started with nothing on standard input; its standard output and
standard error are captured separately. When it prints die's pause line
"Press ^c (or wait 30 seconds)" it is interrupted with SIGINT, as a user would,
instead of being waited out.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

BIN_DIR = os.environ.get("VEXA_BIN_DIR") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "debug", "bin")
DIE_PAUSE_LINE = b"Press ^c (or wait 30 seconds)\n"
USAGE_EXIT = 255          # exit(-1) as the shell sees it
PAUSE = DIE_PAUSE_LINE.decode()
# vexa_print_timestamp's layout: asctime's, its line end replaced by a blank.
TIMESTAMP = (r"(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)"
             r" [ 123]\d \d\d:\d\d:\d\d \d{4} ")


def binary(name):
    return os.path.join(BIN_DIR, name)


class Result:
    """How a finished program ended and what it printed."""

    def __init__(self, stdout, stderr, status, paused_in_die, timed_out):
        self.stdout = stdout
        self.stderr = stderr
        self.status = status            # exit status, or -signal
        self.paused_in_die = paused_in_die
        self.timed_out = timed_out

    @property
    def err(self):
        return self.stderr.decode("latin-1")

    @property
    def out(self):
        return self.stdout.decode("latin-1")

    def __repr__(self):
        return (f"Result(status={self.status}, paused_in_die={self.paused_in_die}, "
                f"stdout={self.stdout[:300]!r}, stderr={self.stderr[:2000]!r})")


class Running:
    """A program started in the background, watched while it runs."""

    def __init__(self, program, args, cwd=None, env=None, stdout=None):
        self.argv = [binary(program)] + [str(a) for a in args]
        self._out = bytearray()
        self._err = bytearray()
        self._lock = threading.Condition()
        self.paused_in_die = False
        self._stdout_to_file = stdout is not None
        self.proc = subprocess.Popen(
            self.argv, stdin=subprocess.DEVNULL,
            stdout=stdout if stdout is not None else subprocess.PIPE,
            stderr=subprocess.PIPE, cwd=cwd, env=env)
        self._readers = [threading.Thread(target=self._pump, args=(self.proc.stderr, self._err),
                                          daemon=True)]
        if not self._stdout_to_file:
            self._readers.append(threading.Thread(target=self._pump,
                                                  args=(self.proc.stdout, self._out),
                                                  daemon=True))
        for reader in self._readers:
            reader.start()

    def _pump(self, stream, sink):
        while True:
            chunk = stream.read1(65536) if hasattr(stream, "read1") else stream.read(65536)
            if not chunk:
                break
            with self._lock:
                sink.extend(chunk)
                if (sink is self._err and not self.paused_in_die
                        and DIE_PAUSE_LINE in self._err):
                    self.paused_in_die = True
                    self._signal(signal.SIGINT)
                self._lock.notify_all()
        with self._lock:
            self._lock.notify_all()

    def _signal(self, sig):
        try:
            self.proc.send_signal(sig)
        except ProcessLookupError:
            pass

    def stderr_so_far(self):
        with self._lock:
            return bytes(self._err)

    def wait_for_stderr(self, text, timeout=10):
        """Waits until standard error contains `text`; returns False on time-out."""
        return self._wait_for(self._err, text, timeout)

    def wait_for_stdout(self, text, timeout=10):
        """Waits until standard output contains `text`; returns False on time-out."""
        return self._wait_for(self._out, text, timeout)

    def stdout_so_far(self):
        with self._lock:
            return bytes(self._out)

    def _wait_for(self, sink, text, timeout):
        needle = text.encode() if isinstance(text, str) else text
        end = time.monotonic() + timeout
        with self._lock:
            while needle not in sink:
                left = end - time.monotonic()
                if left <= 0 or (self.proc.poll() is not None and not self._pumps_alive()):
                    return needle in sink
                self._lock.wait(min(left, 0.1))
            return True

    def _pumps_alive(self):
        return any(r.is_alive() for r in self._readers)

    def interrupt(self):
        """Ctrl-C, as a user would press it."""
        self._signal(signal.SIGINT)

    def finish(self, timeout=20):
        """Waits for the end (killing it after `timeout` seconds) and returns a Result."""
        timed_out = False
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            timed_out = True
            self.proc.kill()
            self.proc.wait()
        for reader in self._readers:
            reader.join(5)
        for stream in (self.proc.stdout, self.proc.stderr):
            if stream is not None:
                stream.close()
        with self._lock:
            return Result(bytes(self._out), bytes(self._err), self.proc.returncode,
                          self.paused_in_die, timed_out)


def run(program, args, timeout=20, cwd=None, env=None):
    """Runs a program to its end (or to die's pause) and returns a Result."""
    return Running(program, args, cwd=cwd, env=env).finish(timeout)


_address_counter = [0]


def loopback_addresses():
    """Yields loopback addresses (127.a.b.c) no other test process is likely to use:
    the pid picks the range, a counter walks it. Callers still retry on a bind failure."""
    pid = os.getpid()
    while True:
        _address_counter[0] += 1
        n = (pid * 64 + _address_counter[0]) % (250 * 250 * 250)
        a, b, c = n // 62500 + 2, (n // 250) % 250 + 2, n % 250 + 2
        yield f"127.{a}.{b}.{c}"


def unused_address():
    """A loopback address where nothing listens on port 2089."""
    for address in loopback_addresses():
        probe = socket.socket()
        probe.settimeout(2)
        try:
            probe.connect((address, 2089))
        except OSError:
            return address
        finally:
            probe.close()


def commands_sent(stderr):
    """The commands a program's -v echo shows, in order."""
    return re.findall(r"^VEXA command: (.*)$", stderr, re.M)


def assert_usage(test, result, program, rest):
    """The program printed its usage text on standard error, whose first line names the
    revision and this build host and whose other lines are `rest`, and exited with -1."""
    test.assertEqual(result.status, USAGE_EXIT, result)
    test.assertEqual(result.stdout, b"")
    first = re.match(rf"^{program} git_head: \S+ build_hostname: (\S+)\n", result.err)
    test.assertIsNotNone(first, result)
    test.assertEqual(first.group(1), socket.gethostname())
    test.assertEqual(result.err[first.end():], rest)


def tshark():
    return shutil.which("tshark")


def tshark_fields(path, fields, extra=()):
    """Reads a capture with tshark; returns one list of field texts per packet."""
    argv = [tshark(), "-r", path, "-T", "fields"]
    for f in fields:
        argv += ["-e", f]
    argv += list(extra)
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if done.returncode != 0:
        raise AssertionError(f"tshark could not read {path}: {done.stderr.decode()}")
    lines = done.stdout.decode().splitlines()
    return [line.split("\t") for line in lines]


class TempDirTest(unittest.TestCase):
    """A test case with a private working directory, removed afterwards."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vexa-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)
