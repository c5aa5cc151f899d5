# SPDX-License-Identifier: BSD-2-Clause
"""Runs the suite's real binaries the way a user does, for the end-to-end tests.

A program is started with nothing on standard input; its standard output and
standard error are captured separately. When it prints die's pause line
"Press ^c (or wait 30 seconds)" it is interrupted with SIGINT, as a user would,
instead of being waited out.

The same tests serve the Linux build and the Windows one. With VEXA_WINE_BIN_DIR set
(the Wine pass, wine_run.py), command() starts the suite's programs as the .exe files
of that folder under Wine; vexasim and the other test peers always run natively.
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
WINE_BIN_DIR = os.environ.get("VEXA_WINE_BIN_DIR")
UNDER_WINE = bool(WINE_BIN_DIR)
WINE_LOADER = os.environ.get("VEXA_WINE_LOADER", "/usr/lib/wine/wine64")
# A Windows program's standard error is in text mode: its lines end in CR LF. Standard
# output carries the program's bytes unchanged on both (text from the unit among them).
LINE_END = b"\r\n" if UNDER_WINE else b"\n"
DIE_PAUSE_LINE = b"Press ^c (or wait 30 seconds)\n"
_PAUSE_LINE_AS_WRITTEN = DIE_PAUSE_LINE.replace(b"\n", LINE_END)
USAGE_EXIT = 255          # exit(-1) as the shell sees it
# abort(), after a failed assertion: SIGABRT on Linux, exit code 3 from the Windows C runtime.
ABORT_STATUS = 3 if UNDER_WINE else -signal.SIGABRT
PAUSE = DIE_PAUSE_LINE.decode()
# vexa_print_timestamp's layout: asctime's, its line end replaced by a blank.
TIMESTAMP = (r"(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)"
             r" [ 123]\d \d\d:\d\d:\d\d \d{4} ")


# Every program the suite installs, the simulated unit and the capture interface with them.
PROGRAMS = ["sigtap", "pcapsend", "pcapfeed", "imgflash", "dchanterm", "tsinject", "tsrecord",
            "crosslink", "digitwatch", "resattr", "taskinfo", "bootcfg", "cmdsend", "alertfeed", "vexasim",
            "vexa-extcap"]

def binary(name):
    """The path of a native binary of the build (vexasim). The suite's programs are
    started through command(), so that the Wine pass runs their .exe files."""
    if UNDER_WINE and os.path.exists(os.path.join(WINE_BIN_DIR, name + ".exe")):
        raise AssertionError(f"{name} is one of the suite's programs: start it with "
                             f"harness.command(), or the Wine pass runs the Linux build")
    return os.path.join(BIN_DIR, name)


def thread_sanitizer_build():
    """True when the build's simulator runs under ThreadSanitizer, whose shadow memory
    grows with every page a program touches: a bound on a program's memory means
    nothing there."""
    try:
        with open(os.path.join(BIN_DIR, "vexasim"), "rb") as f:
            return b"__tsan_init" in f.read()
    except OSError:
        return False


def command(program):
    """The command line that starts one of the suite's programs: the Linux binary, or
    in the Wine pass the .exe under Wine."""
    if UNDER_WINE:
        return [WINE_LOADER, os.path.join(WINE_BIN_DIR, program + ".exe")]
    return [binary(program)]


def shim_environment(settings):
    """The environment of a program run with the tests' system-call shim preloaded
    (tests/torture/syscall_shim.c); `settings` choose its mode, e.g.
    {"VEXA_FAIL": "read:2"} or {"VEXA_SHORT_SEND_OF": "1600"}."""
    env = dict(os.environ, LD_PRELOAD=binary("vexa_syscall_shim.so"), **settings)
    # The shim comes before the sanitizer runtime in the list of loaded libraries.
    env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0").lstrip(":")
    return env


def wine_helper(name):
    """The command line that starts a Windows helper program of the tests' own
    (tests/wine/, which the mingw preset builds into its tests/ folder) under Wine."""
    return [WINE_LOADER, os.path.join(WINE_BIN_DIR, "..", "tests", name + ".exe")]


def console_text(raw):
    """A console stream's bytes with its line ends as "\\n"."""
    return raw.replace(LINE_END, b"\n") if UNDER_WINE else raw


class Result:
    """How a finished program ended and what it printed."""

    def __init__(self, stdout, stderr, status, paused_in_die, timed_out):
        self.raw_stderr = stderr           # as written, with the target's line ends
        self.stdout = stdout               # as written: binary on both
        self.stderr = console_text(stderr)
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
    """A program started in the background, watched while it runs. It is interrupted at
    die's pause unless interrupt_pause is False (the tests that let the pause run out)."""

    def __init__(self, program, args, cwd=None, env=None, stdout=None, interrupt_pause=True):
        self.argv = command(program) + [str(a) for a in args]
        self._interrupt_pause = interrupt_pause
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
                        and _PAUSE_LINE_AS_WRITTEN in self._err):
                    self.paused_in_die = True
                    if self._interrupt_pause:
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
            return console_text(bytes(self._err))

    def wait_for_stderr(self, text, timeout=10):
        """Waits until standard error contains `text`; returns False on time-out."""
        return self._wait_for(self._err, text, timeout)

    def wait_for_stdout(self, text, timeout=10):
        """Waits until standard output contains `text`; returns False on time-out."""
        return self._wait_for(self._out, text, timeout, line_end=b"\n")

    def stdout_so_far(self):
        with self._lock:
            return bytes(self._out)

    def _wait_for(self, sink, text, timeout, line_end=LINE_END):
        needle = text.encode() if isinstance(text, str) else text
        needle = needle.replace(b"\n", line_end)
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
        """Ctrl-C, as a user would press it. Under Wine, SIGINT becomes the console's
        Ctrl-C event, whose default handler ends the program (Wine reports status 0)."""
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
    test.assertNotRegex(result.raw_stderr.replace(LINE_END, b""), rb"[\r\n]",
                        "every line ends with the target's line end")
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


def soxi(path):
    """What sox makes of a WAV file: its channels, rate, encoding and sample count."""
    done = subprocess.run(["soxi", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=30)
    if done.returncode != 0:
        raise AssertionError(f"sox could not read {path}: {done.stderr.decode()}")
    text = done.stdout.decode()
    samples = re.search(r"^Duration\s*: \S+ = (\d+) samples", text, re.M)
    return {"channels": re.search(r"^Channels\s*: (\d+)", text, re.M).group(1),
            "rate": re.search(r"^Sample Rate\s*: (\d+)", text, re.M).group(1),
            "encoding": re.search(r"^Sample Encoding: (.*)$", text, re.M).group(1),
            "samples": int(samples.group(1)) if samples else None}


def sox_octets(path):
    """The A-law octets sox reads from a WAV file."""
    done = subprocess.run(["sox", "-D", path, "-t", "al", "-"], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=30)
    if done.returncode != 0:
        raise AssertionError(f"sox could not read {path}: {done.stderr.decode()}")
    return done.stdout


class TempDirTest(unittest.TestCase):
    """A test case with a private working directory, removed afterwards."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vexa-e2e-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)


class PipeReader:
    """Reads a program's named pipe \\\\.\\pipe\\NAME the way its user does: read_file()
    waits for the next instance of the pipe, reads it until the writer closes it and
    saves what came to a file. On Linux the pipe is a FIFO at `cwd`/NAME and every
    instance a fresh FIFO there; in the Wine pass the tests' own Windows reader
    (tests/wine/pipe_reader.cpp) connects to the pipe under Wine."""

    def __init__(self, name, cwd, timeout=30):
        self.pipe_name = "\\\\.\\pipe\\" + name
        self._fifo = os.path.join(cwd, name)
        self._timeout = timeout
        self._previous = None      # the inode of the FIFO read last
        self._found = 0

    def read_file(self, path):
        if UNDER_WINE:
            argv = wine_helper("pipe_reader") + [self.pipe_name]
        else:
            argv = ["cat", self._next_fifo()]
        with open(path, "wb") as out:
            done = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=out,
                                  stderr=subprocess.PIPE, timeout=self._timeout)
        if done.returncode != 0:
            raise AssertionError(f"reading {self.pipe_name} failed: {done.stderr!r}")

    def _next_fifo(self):
        """Waits for a FIFO at the pipe's path other than the one read last. Each FIFO
        found gets a second name, which keeps its inode (and so its number) from passing
        to the next one: the inode number tells them apart."""
        deadline = time.monotonic() + self._timeout
        while time.monotonic() < deadline:
            try:
                inode = os.stat(self._fifo).st_ino
            except FileNotFoundError:
                inode = None
            if inode is not None and inode != self._previous:
                self._previous = inode
                self._found += 1
                os.link(self._fifo, f"{self._fifo}.found{self._found}")
                return self._fifo
            time.sleep(0.02)
        raise AssertionError(f"no new instance of {self.pipe_name} at {self._fifo}")
