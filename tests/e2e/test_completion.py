# SPDX-License-Identifier: BSD-2-Clause
"""Bash completion, as a user meets it: an interactive bash on a terminal, with
bash-completion loaded and the completion installed as the package installs it (one
file, a link per program, found by bash-completion's loader). Each case types a command
line and presses Tab (or asks readline for every completion), and reads back the line
as bash then holds it."""

import os
import pty
import select
import shlex
import shutil
import signal
import tempfile
import time
import unittest

import harness
from vexasim import Vexasim

HERE = os.path.dirname(os.path.abspath(__file__))
COMPLETION = os.path.join(HERE, "..", "..", "packaging", "vexa-completion.bash")
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
PROGRAMS = harness.PROGRAMS
PROMPT = "vexa-test-prompt> "
TAB = "\t"
ALL = "\x18a"        # C-x a: readline's insert-completions, every match into the line
ACCEPT = "\x18c"     # C-x c: insert-comment, so the line is taken without running it

INPUTRC = r"""
set bell-style none
set enable-bracketed-paste off
set show-all-if-ambiguous off
set completion-query-items 10000
set page-completions off
set colored-stats off
set horizontal-scroll-mode off
"\C-xa": insert-completions
"\C-xc": insert-comment
"""

RCFILE = r"""
source {bash_completion}
PS1='{prompt}'
PS2=''
HISTCONTROL=
HISTIGNORE=
HISTFILE=/dev/null
PROMPT_COMMAND='fc -ln -1 > "$VEXA_LINE_FILE.new" 2>/dev/null; mv "$VEXA_LINE_FILE.new" "$VEXA_LINE_FILE"'
"""


class InteractiveBash:
    """bash -i on a pseudo-terminal; line() types keys and returns the line accepted."""

    def __init__(self, home, cwd):
        self.line_file = os.path.join(home, "line")
        rcfile = os.path.join(home, "bashrc")
        with open(rcfile, "w") as f:
            f.write(RCFILE.format(bash_completion=BASH_COMPLETION, prompt=PROMPT))
        with open(os.path.join(home, "inputrc"), "w") as f:
            f.write(INPUTRC)
        env = {
            "HOME": home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "dumb",
            "INPUTRC": os.path.join(home, "inputrc"), "XDG_DATA_HOME": os.path.join(home, "share"),
            "HOSTFILE": os.path.join(home, "hosts"), "VEXA_LINE_FILE": self.line_file,
            "LC_ALL": "C.UTF-8",
        }
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execvpe("bash", ["bash", "--noprofile", "--rcfile", rcfile, "-i"], env)
        self.output = ""
        self.wait_for_prompt()

    def read_some(self, deadline):
        ready, _, _ = select.select([self.fd], [], [], max(0.0, deadline - time.monotonic()))
        if ready:
            try:
                self.output += os.read(self.fd, 65536).decode("utf-8", "replace")
            except OSError:
                raise AssertionError("bash ended: " + self.output[-2000:])

    def wait_for_prompt(self, timeout=30):
        deadline = time.monotonic() + timeout
        while PROMPT not in self.output:
            if time.monotonic() > deadline:
                raise AssertionError("no prompt from bash; it wrote: " + self.output[-2000:])
            self.read_some(deadline)
        self.output = self.output.split(PROMPT, 1)[1]

    def line(self, typed, key, timeout=30):
        if os.path.exists(self.line_file):
            os.unlink(self.line_file)
        os.write(self.fd, (typed + key + ACCEPT).encode())
        # bash writes the file once it has taken the line, before its next prompt
        deadline = time.monotonic() + timeout
        while not os.path.exists(self.line_file):
            if time.monotonic() > deadline:
                raise AssertionError(f"bash took no line for {typed!r}; it wrote: "
                                     + self.output[-2000:])
            self.read_some(min(deadline, time.monotonic() + 0.05))
        with open(self.line_file) as f:
            accepted = f.read()
        self.output = ""
        accepted = accepted.rstrip("\n").lstrip("\t ")
        assert accepted.startswith("#"), accepted
        return accepted[1:]

    def close(self):
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def install_like_the_package(share):
    """The completion file under sigtap's name and a link per other program."""
    completions = os.path.join(share, "bash-completion", "completions")
    os.makedirs(completions)
    shutil.copy(COMPLETION, os.path.join(completions, "sigtap"))
    for program in PROGRAMS[1:]:
        os.symlink("sigtap", os.path.join(completions, program))


SPANS = [f"{card}{port}" for card in "1234" for port in "ABCD"]
TIMESLOTS = [str(n) for n in range(1, 32)]
RESOURCES = None    # the simulated unit's, as resattr lists them: set in setUpClass

# (typed, expected words): every completion readline offers for the last word
EVERY_COMPLETION = [
    ("sigtap -p ", ["mtp2", "lapd", "aal0", "aal2", "aal5", "raw"]),
    ("sigtap -p aa", ["aal0", "aal2", "aal5"]),
    ("sigtap -n ", ["packets:", "duration:"]),
    ("sigtap -n d", ["duration:"]),
    ("sigtap -t ", ["utc=yes", "utc=no"]),
    ("sigtap -f ", ["fisu=no", "esnf=yes"]),
    ("sigtap -", ["-a", "-b", "-c", "-f", "-l", "-m", "-n", "-p", "-s", "-t", "-v"]),
    ("sigtap -s -", ["-a", "-b", "-c", "-f", "-l", "-m", "-n", "-p", "-s", "-t", "-v"]),
    ("sigtap -a ", []),
    ("pcapsend -", ["-L", "-f", "-i", "-r", "-t", "-v", "-x"]),
    ("imgflash -", ["-f", "-n", "-v"]),
    ("digitwatch -", ["-v", "-n"]),
    ("tsinject -", ["-v", "-l"]),
    ("tsrecord -", ["-v", "-l", "-d"]),
    ("tsrecord -d ", []),
    ("crosslink -", ["-v"]),
    ("vexasim --profile ", ["vexa2.1", "vexa2", "vexa3.0", "vexa1", "orla3.0"]),
    ("vexasim --failsafe --pro", ["--profile"]),
    ("vexasim --rate ", []),
    ("vexasim --log-", ["--log-bytes", "--log-file"]),
    ("vexa-extcap --capture --pro", ["--protocol"]),
    ("vexa-extcap --protocol l", ["lapd"]),
    ("vexa-extcap --extcap-interface ", ["vexa"]),
    ("vexa-extcap --log-", ["--log-level", "--log-file"]),
    # the unit's address: the known hosts (ssh's known_hosts, the hosts file)
    ("sigtap vexa-", ["vexa-lab-unit1", "vexa-lab-unit2"]),
    ("pcapsend ", None),    # None: every known host, checked below
    # after the address, each program's own arguments
    ("sigtap 127.0.0.2 ", SPANS),
    ("sigtap -p lapd 127.0.0.2 3", ["3A", "3B", "3C", "3D"]),
    ("sigtap 127.0.0.2 1A ", SPANS + TIMESLOTS),
    ("sigtap 127.0.0.2 1A 2", ["2A", "2B", "2C", "2D", "2"] + [str(n) for n in range(20, 30)]),
    ("sigtap 127.0.0.2 1A 16 3", ["3A", "3B", "3C", "3D", "3", "30", "31"]),
    ("sigtap 127.0.0.2 1A 1-15,17-31 h", ["harness.py"]),
    ("pcapsend 127.0.0.2 isup.pcapng ", SPANS),
    ("pcapsend -f 127.0.0.2 isup.pcapng 1A ", TIMESLOTS),
    ("pcapsend -r 5 -i 2- 127.0.0.2 isup.pcapng 1A ", TIMESLOTS),
    ("pcapfeed -L ", []),
    ("pcapfeed 127.0.0.2 isup.pcapng 1A 3", ["3", "30", "31"]),
    ("pcapsend 127.0.0.2 isup.pcapng 1A 16 ", []),
    ("tsinject 127.0.0.2 4", ["4A", "4B", "4C", "4D"]),
    ("tsinject -l 127.0.0.2 1A ", TIMESLOTS),
    ("tsinject 127.0.0.2 1A 1 h", ["harness.py"]),
    ("tsrecord -d 5 127.0.0.2 4", ["4A", "4B", "4C", "4D"]),
    ("tsrecord -l 127.0.0.2 1A ", TIMESLOTS),
    ("tsrecord 127.0.0.2 1A 1 h", ["harness.py"]),
    ("tsrecord 127.0.0.2 1A 1 call.wav ", []),
    ("digitwatch -n 4 127.0.0.2 ", SPANS),
    ("digitwatch 127.0.0.2 2A ", TIMESLOTS),
    ("digitwatch 127.0.0.2 2A 5 ", []),
    ("dchanterm 127.0.0.2 ", SPANS),
    ("dchanterm -v 127.0.0.2 1A 1", ["1"] + [str(n) for n in range(10, 20)]),
    ("dchanterm 127.0.0.2 1A 16 ", ["user", "network"]),
    ("dchanterm 127.0.0.2 1A 16 user ", []),
    ("crosslink 127.0.0.2 ", SPANS),
    ("crosslink 127.0.0.2 1A ", TIMESLOTS),
    ("crosslink 127.0.0.2 1A 16 ", SPANS),
    ("crosslink 127.0.0.2 1A 16 2A ", TIMESLOTS),
    ("crosslink -v 127.0.0.2 1A 16 2A 16 ", SPANS),
    ("crosslink 127.0.0.2 1A 16 2A 16 2A 1", ["1"] + [str(n) for n in range(10, 20)]),
    ("resattr 127.0.0.2 ", "resources"),    # the unit's resources, checked below
    ("resattr -v 127.0.0.2 pcm4", ["pcm4A", "pcm4B", "pcm4C", "pcm4D"]),
    ("resattr 127.0.0.2 system_l", ["system_log", "system_log_recent"]),
    ("resattr 127.0.0.2 pcm1A ", []),
    ("taskinfo 127.0.0.2 ", []),
]

# (typed, the line after Tab)
AFTER_TAB = [
    # file names as bash-completion completes them: quoted, directories with their slash
    ("sigtap 127.0.0.2 1A 16 harn", "sigtap 127.0.0.2 1A 16 harness.py "),
    ("pcapsend 127.0.0.2 my", "pcapsend 127.0.0.2 my\\ capture.pcapng "),
    ("pcapsend -f 127.0.0.2 'my", "pcapsend -f 127.0.0.2 'my capture.pcapng' "),
    ("sigtap -s 127.0.0.2 1A 16 sub", "sigtap -s 127.0.0.2 1A 16 subdir/"),
    ("sigtap -s 127.0.0.2 1A 16 subdir/in", "sigtap -s 127.0.0.2 1A 16 subdir/inner\\ file.pcapng "),
    ("vexasim --scenario sub", "vexasim --scenario subdir/"),
    ("vexasim --scenario my\\ c", "vexasim --scenario my\\ capture.pcapng "),
    ("vexasim --log-file sub", "vexasim --log-file subdir/"),
    ("imgflash 127.0.0.2 vexa2_", "imgflash 127.0.0.2 vexa2_system_37a.vexa "),
    # the unit's address from the known hosts, also after options and their values
    ("sigtap vexa-lab-unit1", "sigtap vexa-lab-unit1 "),
    ("sigtap vexa-lab-unit2", "sigtap vexa-lab-unit2 "),
    ("cmdsend lab-s", "cmdsend lab-sim-2 "),
    ("digitwatch -n 4 vexa-lab-u", "digitwatch -n 4 vexa-lab-unit"),
    ("sigtap -p lapd -a 0:5 -v lab-s", "sigtap -p lapd -a 0:5 -v lab-sim-2 "),
    ("vexa-extcap --unit lab-s", "vexa-extcap --unit lab-sim-2 "),
    ("vexasim --data-from lab-s", "vexasim --data-from lab-sim-2 "),
    # after the address, a host name is no file: nothing to add
    ("sigtap 127.0.0.2 lab-s", "sigtap 127.0.0.2 lab-s"),
    # a program's own words
    ("dchanterm 127.0.0.2 1A 16 n", "dchanterm 127.0.0.2 1A 16 network "),
    ("resattr 127.0.0.2 inv", "resattr 127.0.0.2 inventory "),
    ("resattr 127.0.0.2 star", "resattr 127.0.0.2 start_script "),
    ("digitwatch 127.0.0.2 1", "digitwatch 127.0.0.2 1"),
    ("digitwatch 127.0.0.2 1A 3", "digitwatch 127.0.0.2 1A 3"),
    ("pcapsend 127.0.0.2 x.pcapng 4D 31", "pcapsend 127.0.0.2 x.pcapng 4D 31 "),
    ("tsinject 127.0.0.2 1A 1 sub", "tsinject 127.0.0.2 1A 1 subdir/"),
    ("digitwatch 127.0.0.2 2A 5 harn", "digitwatch 127.0.0.2 2A 5 harn"),
    # values with = and : complete whole
    ("sigtap -f fisu", "sigtap -f fisu=no "),
    ("sigtap -f esnf=y", "sigtap -f esnf=yes "),
    ("sigtap -t utc=n", "sigtap -t utc=no "),
    ("sigtap -n pa", "sigtap -n packets:"),
    ("sigtap -p mt", "sigtap -p mtp2 "),
    # a program named by its path
    ("./bin/sigtap -p la", "./bin/sigtap -p lapd "),
]


class Completion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(BASH_COMPLETION):
            raise AssertionError(f"bash-completion is not installed ({BASH_COMPLETION} is "
                                 "missing): sudo apt-get install bash-completion")
        cls.home = tempfile.mkdtemp(prefix="vexa-completion-")
        install_like_the_package(os.path.join(cls.home, "share"))
        os.makedirs(os.path.join(cls.home, ".ssh"))
        key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHx0ZXN0a2V5Zm9ydGhlY29tcGxldGlvbnRlc3Q="
        with open(os.path.join(cls.home, ".ssh", "known_hosts"), "w") as f:
            f.write(f"vexa-lab-unit1 {key}\nvexa-lab-unit2,192.0.2.7 {key}\n")
        with open(os.path.join(cls.home, "hosts"), "w") as f:
            f.write("127.0.0.2 lab-sim-2\n")
        cls.cwd = os.path.join(cls.home, "work")
        os.makedirs(os.path.join(cls.cwd, "subdir"))
        for name in ["harness.py", "my capture.pcapng", "vexa2_system_37a.vexa",
                     "subdir/inner file.pcapng"]:
            open(os.path.join(cls.cwd, name), "w").close()
        cls.bash = InteractiveBash(cls.home, cls.cwd)
        global RESOURCES
        with Vexasim() as sim:
            listed = harness.run("resattr", [sim.address, "inventory"]).out.split()
        self_named = ["inventory", "schedule"]    # what resattr queries but no list holds
        RESOURCES = listed + self_named

    @classmethod
    def tearDownClass(cls):
        cls.bash.close()
        shutil.rmtree(cls.home)

    def every_completion(self, typed):
        line = self.bash.line(typed, ALL)
        current = typed.rsplit(" ", 1)[1]
        start = len(typed) - len(current)
        self.assertEqual(line[:start], typed[:start])
        return shlex.split(line[start:])

    def test_every_completion(self):
        for typed, expected in EVERY_COMPLETION:
            with self.subTest(typed=typed):
                words = self.every_completion(typed)
                if expected == "resources":
                    self.assertIn("pcm4D", RESOURCES)
                    self.assertEqual(sorted(words), sorted(RESOURCES))
                elif expected is None:
                    self.assertTrue({"vexa-lab-unit1", "vexa-lab-unit2", "192.0.2.7",
                                     "lab-sim-2"} <= set(words), words)
                    self.assertNotIn("harness.py", words)
                else:
                    self.assertEqual(sorted(words), sorted(expected))

    def test_after_tab(self):
        for typed, expected in AFTER_TAB:
            with self.subTest(typed=typed):
                self.assertEqual(self.bash.line(typed, TAB), expected)

    def test_every_program_has_the_completion(self):
        # each program's link is found by bash-completion's loader, in a shell of its own
        for program in PROGRAMS:
            with self.subTest(program=program):
                bash = InteractiveBash(self.home, self.cwd)
                try:
                    typed = f"{program} --unit lab-s" if program == "vexa-extcap" \
                        else f"{program} lab-s"
                    self.assertEqual(bash.line(typed, TAB), typed.replace("lab-s", "lab-sim-2 "))
                finally:
                    bash.close()

if __name__ == "__main__":
    unittest.main()
