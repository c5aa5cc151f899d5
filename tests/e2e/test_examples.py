# SPDX-License-Identifier: BSD-2-Clause
"""Every example of the README and of the manual pages' EXAMPLES, run as a new user
would paste it, block by block, against vexasim.

An example block is a code block whose lines begin with the prompt "$ " (a command;
a line ending in a backslash goes on in the next one), or show what the command before
printed (not checked: times and job ids vary). A command marked "# until Ctrl-C" runs
until it is interrupted: it must still be running after a few seconds, and is then
interrupted as the user would (Ctrl-C to it and what it started). Every other command
must end with status 0; a command that reaches die's pause ("Press ^c (or wait 30
seconds)") fails at once. Once its last line has run, nothing the block started may be
left running, every capture file it wrote must open in tshark, and what tshark printed
shows no frame it could not decode. A README block leaves the source tree as it found
it (what it writes goes to a scratch folder of its own).

How the blocks are run:
- each block in a shell of its own (bash, with job control as in the reader's terminal:
  a job that has ended and been reported is gone), the README's in a scratch directory
  that holds what a reader has at the top of the source tree: build/release/bin (the
  build under test) and tests/; the manual pages' in an empty one, since the package
  ships no source tree (what a page's example needs, it makes with what the package and
  Debian provide); TMPDIR is a scratch folder too;
- the loopback addresses the examples name (127.0.0.2, 127.0.0.3, ...) are replaced,
  consistently within a block, by addresses of the test's own, so that blocks run in
  parallel and beside other tests;
- HOME is a scratch folder, so that the Wireshark examples install into it;
- the README's blocks get the PATH of the machine without the suite on it: a block
  that runs the suite's programs must set PATH itself. The manual pages' blocks get
  the build's programs on PATH, and vexa-extcap in the personal Wireshark extcap
  folder, as the package installs them;
- a block that builds, tests, benchmarks or installs the suite is not an example to
  run here (the table SKIPPED says which and why), and a block that needs a program this
  machine lacks is skipped, naming it.
"""

import concurrent.futures
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
README = os.path.join(SOURCE, "README.md")
MAN = os.path.join(SOURCE, "man")
PROMPT = "$ "
UNTIL_CTRL_C = re.compile(r"\s+#\s*until Ctrl-C\s*$")
ADDRESS = re.compile(r"\b127\.0\.0\.(\d+)\b")
RUN_SECONDS = 4          # how long a command "until Ctrl-C" must keep running
# What tshark prints of a frame it cannot decode (an MTP-2 capture read without the FCS
# preference shows "Bad length" on every frame).
UNDECODED = ["Bad length", "Malformed Packet"]
BLOCK_SECONDS = 180      # the most a block may take

SUITE = harness.PROGRAMS

# Commands that are instructions, not examples to run here: (the command's start, why).
SKIPPED = [
    ("scripts/test.sh", "the whole test suite, of which this test is a part"),
    ("scripts/demo.sh", "builds the suite and installs what it needs; "
                        "scripts/test-demo-fresh.sh runs it"),
    ("cmake", "builds or installs the suite: the build under test stands for it"),
    ("scripts/build-deb.sh", "builds the package: scripts/test-package.sh builds it"),
    ("dpkg-buildpackage", "builds the package: scripts/test-package.sh builds it"),
    ("sudo", "installs the package: scripts/test-package.sh installs it"),
    ("apt", "installs the package: scripts/test-package.sh installs it"),
    ("dpkg", "installs or looks into the package: scripts/test-package.sh does"),
    ("lintian", "checks the package: scripts/test-package.sh runs it"),
    ("man ", "reads an installed manual page: test_manpages.py renders every page"),
    ("git ", "works on the source repository, not on a unit"),
    ("ctest", "the Wine pass, a test run of its own"),
    ("bench/", "a benchmark; tests never run benchmarks"),
    ("fuzz/", "the fuzz targets, a test run of their own"),
    ("source ", "changes the reader's own shell; test_completion.py tries the completion"),
]

# Words of a command line that are not programs to look for on PATH.
SHELL_WORDS = {"export", "kill", "wait", "sleep", "cd", "printf", "echo", "mkdir", "cp", "rm",
               "grep", "head", "true", "test", "["}


class Block:
    def __init__(self, where, lines):
        self.where = where          # "README.md line N" or "taskinfo.1, block N"
        self.commands = []          # (command text, runs until Ctrl-C)
        self.output = []
        self.bad_lines = []
        pending = None
        for line in lines:
            if pending is not None:
                pending += "\n" + line
                if not line.endswith("\\"):
                    self._add(pending)
                    pending = None
            elif line.startswith(PROMPT):
                text = line[len(PROMPT):]
                if text.endswith("\\"):
                    pending = text
                else:
                    self._add(text)
            elif not self.commands:
                self.bad_lines.append(line)
            else:
                self.output.append(line)

    def _add(self, text):
        until = bool(UNTIL_CTRL_C.search(text))
        self.commands.append((UNTIL_CTRL_C.sub("", text), until))

    def text(self):
        return "\n".join(c for c, _ in self.commands)

    def __repr__(self):
        return self.where


def readme_blocks():
    """The README's indented code blocks."""
    with open(README) as f:
        lines = f.read().split("\n")
    blocks, current, start, previous = [], [], 0, ""
    for number, line in enumerate(lines + [""], 1):
        if line.startswith("    ") and (current or previous.strip() == ""):
            if not current:
                start = number
            current.append(line[4:])
        elif current and line.strip() == "" and number < len(lines) \
                and lines[number].startswith("    "):
            current.append("")
        else:
            if current:
                blocks.append((start, current))
            current = []
        previous = line
    return [Block(f"README.md line {start}", body) for start, body in blocks]


def roff_text(line):
    """A line of a .nf block as the reader sees it."""
    return (line.replace("\\%", "").replace("\\-", "-").replace("\\e", "\\")
            .replace("\\(aq", "'"))


def man_examples(page):
    """The blocks of a page's EXAMPLES."""
    with open(os.path.join(MAN, page)) as f:
        text = f.read()
    match = re.search(r"^\.SH EXAMPLES?\n(.*?)(?=^\.SH |\Z)", text, re.M | re.S)
    if not match:
        return []
    bodies = re.findall(r"^\.nf\n(.*?)^\.fi$", match.group(1), re.M | re.S)
    return [Block(f"{page}, block {n}", [roff_text(l) for l in body.rstrip("\n").split("\n")])
            for n, body in enumerate(bodies, 1)]


def skip_reason(block, path):
    for command, _ in block.commands:
        for start, why in SKIPPED:
            if command.startswith(start):
                return why
    for command, _ in block.commands:
        for piece in re.split(r"[|;&]+|\$\(", command):
            words = [w for w in piece.split() if "=" not in w.split("/")[0] or w.startswith("-")]
            if not words:
                continue
            word = words[0].strip("()")
            if word in SHELL_WORDS or word in SUITE or word.startswith(("$", "#", "-", ">")) \
                    or "/" in word or not re.match(r"^[\w.-]+$", word):
                continue
            if shutil.which(word, path=path) is None:
                return f"needs {word}, which this machine lacks"
    return None


SCRIPT_HEAD = r"""set -a
set -m
__step() { echo "__EXAMPLE_STEP $1" >&2; }
__failed() { echo "__EXAMPLE_FAILED step $1 status $2" >&2; exit 1; }
# The command run "until Ctrl-C" is a job of its own (job control: a process group of
# its own, SIGINT not ignored), so that Ctrl-C reaches it and what it starts (a
# pipeline), as in the reader's terminal.
__until_ctrl_c() {
    env --default-signal=INT bash -c "$1" &
    local pid=$!
    sleep %d
    if ! kill -0 $pid 2>/dev/null; then
        wait $pid
        echo "__EXAMPLE_ENDED_EARLY step $2 status $?" >&2
        exit 1
    fi
    kill -INT -- -$pid
    wait $pid
    return 0
}
""" % RUN_SECONDS


def script(block, addresses):
    def local(text):
        return ADDRESS.sub(lambda m: addresses[m.group(0)], text)

    lines = [SCRIPT_HEAD]
    for step, (command, until) in enumerate(block.commands, 1):
        command = local(command)
        lines.append(f"__step {step}")
        if until:
            lines.append(f"__until_ctrl_c {shlex.quote(command)} {step}")
        else:
            lines.append(command)
            if not command.rstrip().endswith("&"):
                lines.append(f"__s=$?; [ $__s -eq 0 ] || __failed {step} $__s")
    return "\n".join(lines) + "\n"


def processes_naming(addresses):
    """Process ids of running programs whose command line names one of the addresses."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if any(a.encode() in argv for a in addresses):
            found.append(int(pid))
    return found


class Outcome:
    def __init__(self, block):
        self.block = block
        self.skipped = None
        self.status = None
        self.stderr = ""
        self.stdout = ""
        self.paused = False
        self.timed_out = False
        self.left_running = []
        self.left_in_tree = []
        self.unreadable = []
        self.captures = []


def run_block(block, readme):
    outcome = Outcome(block)
    suite_free_path = os.pathsep.join(
        d for d in os.environ.get("PATH", "").split(os.pathsep)
        if d and not os.path.exists(os.path.join(d, "vexasim")))
    path = suite_free_path if readme else os.pathsep.join([harness.BIN_DIR, suite_free_path])
    outcome.skipped = skip_reason(block, os.pathsep.join([harness.BIN_DIR, suite_free_path]))
    if outcome.skipped:
        return outcome
    scratch = tempfile.mkdtemp(prefix="vexa-example-")
    try:
        home = os.path.join(scratch, "home")
        tmp = os.path.join(scratch, "tmp")
        # where the block starts: the top of the source tree (README) or an empty folder
        cwd = os.path.join(scratch, "tree" if readme else "work")
        os.makedirs(home)
        os.makedirs(tmp)
        os.makedirs(cwd)
        if readme:
            os.makedirs(os.path.join(cwd, "build", "release"))
            os.symlink(os.path.abspath(harness.BIN_DIR), os.path.join(cwd, "build", "release", "bin"))
            os.symlink(os.path.join(SOURCE, "tests"), os.path.join(cwd, "tests"))
        env = dict(os.environ, HOME=home, PATH=path, TMPDIR=tmp)
        if not readme:
            extcap = os.path.join(home, ".config", "wireshark", "extcap")
            os.makedirs(extcap)
            shutil.copy2(os.path.join(harness.BIN_DIR, "vexa-extcap"), extcap)
        before = sorted(os.listdir(cwd))
        named = sorted(set(ADDRESS.findall(block.text())), key=int)
        addresses = {f"127.0.0.{n}": harness.unused_address() for n in named}
        with open(os.path.join(scratch, "example.sh"), "w") as f:
            f.write(script(block, addresses))
        err_path = os.path.join(scratch, "example.err")
        with open(err_path, "wb") as err, open(os.path.join(scratch, "example.out"), "wb") as out:
            shell = subprocess.Popen(["bash", os.path.join(scratch, "example.sh")], cwd=cwd, env=env,
                                     stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                     start_new_session=True)
            deadline = time.monotonic() + BLOCK_SECONDS
            while shell.poll() is None:
                with open(err_path, "rb") as seen:
                    if harness.DIE_PAUSE_LINE in seen.read():
                        outcome.paused = True
                        break
                if time.monotonic() > deadline:
                    outcome.timed_out = True
                    break
                time.sleep(0.1)
            if shell.poll() is None:
                os.killpg(shell.pid, signal.SIGKILL)
            shell.wait()
        outcome.status = shell.returncode
        with open(err_path, "rb") as f:
            outcome.stderr = f.read().decode("latin-1")
        with open(os.path.join(scratch, "example.out"), "rb") as f:
            outcome.stdout = f.read().decode("latin-1")
        # what the block started must end with it (a killed unit takes a moment)
        deadline = time.monotonic() + 10
        while processes_naming(addresses.values()) and time.monotonic() < deadline:
            time.sleep(0.1)
        outcome.left_running = processes_naming(addresses.values())
        for pid in outcome.left_running:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if readme:
            outcome.left_in_tree = sorted(set(os.listdir(cwd)) - set(before))
        written = [os.path.join(top, name) for where in (cwd, tmp)
                   for top, _, names in os.walk(where) for name in names]
        for capture in sorted(f for f in written if re.search(r"\.pcap", os.path.basename(f))):
            outcome.captures.append(os.path.basename(capture))
            done = subprocess.run([harness.tshark(), "-r", capture, "-c", "1"],
                                  capture_output=True, timeout=60)
            if done.returncode != 0:
                outcome.unreadable.append((os.path.basename(capture), done.stderr.decode()))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return outcome


def all_blocks():
    """(block, from the README) for every example block."""
    found = [(b, True) for b in readme_blocks()]
    for page in sorted(os.listdir(MAN)):
        if page.endswith(".1"):
            found += [(b, False) for b in man_examples(page)]
    return found


class Daemon(unittest.TestCase):
    """vexasim --daemon, which the examples start their units with: it returns once the
    unit listens, so that a command right after it connects at once."""

    def test_returns_once_listening_with_the_process_id(self):
        from vexasim import Client
        for _ in range(5):
            address = harness.unused_address()
            with tempfile.TemporaryFile() as err:
                # standard output a pipe, as in sim=$(vexasim --daemon ...)
                done = subprocess.run([harness.binary("vexasim"), "--daemon", address],
                                      stdout=subprocess.PIPE, stderr=err, timeout=20)
            self.assertEqual(done.returncode, 0)
            pid = int(done.stdout)
            try:
                with Client(address) as client:
                    _, answer = client.command("<nop/>")
                self.assertEqual(answer, "<ok/>")
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    self.assertEqual(f.read().split(b"\0")[1:3], [b"--daemon", address.encode()])
            finally:
                os.kill(pid, signal.SIGTERM)
            deadline = time.monotonic() + 10
            while os.path.exists(f"/proc/{pid}") and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertFalse(os.path.exists(f"/proc/{pid}"), "kill stops it")

    def test_an_address_it_cannot_listen_on(self):
        address = harness.unused_address()
        taken = socket.socket()
        taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        taken.bind((address, 2089))
        taken.listen()
        try:
            done = subprocess.run([harness.binary("vexasim"), "--daemon", address],
                                  capture_output=True, timeout=20)
        finally:
            taken.close()
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, b"")
        self.assertIn(f"vexasim: cannot listen on {address} port 2089".encode(), done.stderr)


class Examples(unittest.TestCase):
    def test_every_block_uses_the_prompt(self):
        for block, readme in all_blocks():
            first = block.bad_lines[0].split() if block.bad_lines else []
            looks_like_a_command = bool(first) and (
                first[0] in SUITE or shutil.which(first[0]) is not None
                or first[0].startswith(("scripts/", "bench/", "fuzz/", "build/", "./")))
            with self.subTest(block=block.where):
                if readme:
                    self.assertFalse(looks_like_a_command and not block.commands,
                                     f"a command block without the prompt: {block.bad_lines}")
                    if block.commands:
                        self.assertEqual(block.bad_lines, [], "lines before the first prompt")
                else:
                    self.assertTrue(block.commands, "an EXAMPLES block without commands")
                    self.assertEqual(block.bad_lines, [], "lines before the first prompt")

    def test_examples_work_as_pasted(self):
        blocks = [b for b in all_blocks() if b[0].commands]
        self.assertGreater(len(blocks), 15)
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            outcomes = list(pool.map(lambda b: run_block(*b), blocks))
        for outcome in outcomes:
            with self.subTest(block=outcome.block.where):
                if outcome.skipped:
                    self.skipTest(outcome.skipped)
                shown = (f"{outcome.block.where}:\n{outcome.block.text()}\n--- stderr:\n"
                         f"{outcome.stderr[-3000:]}\n--- stdout:\n{outcome.stdout[-1500:]}")
                self.assertFalse(outcome.paused, "a command reached die's pause\n" + shown)
                self.assertFalse(outcome.timed_out, "the block did not end\n" + shown)
                self.assertEqual(outcome.status, 0, shown)
                self.assertEqual(outcome.left_running, [], "left running\n" + shown)
                self.assertEqual(outcome.unreadable, [], shown)
                self.assertEqual(outcome.left_in_tree, [], "left in the source tree\n" + shown)
                for undecoded in UNDECODED:
                    self.assertNotIn(undecoded, outcome.stdout, shown)


if __name__ == "__main__":
    unittest.main()
