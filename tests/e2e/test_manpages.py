# SPDX-License-Identifier: BSD-2-Clause
"""The manual pages: every page renders without a groff warning and passes mandoc's
lint, literal tokens (options, preference names, paths, program names) are never broken
by hyphenation at any width, with groff or mandoc, nor as man(1) shows them at 80 and
120 columns, where every line (the examples' too) fits the terminal, dates are full, no
page lists itself under SEE ALSO, every program of the suite that is built has one, and
vexasim's page lists the faults its --help lists."""

import datetime
import glob
import os
import re
import shlex
import subprocess
import tempfile
import types
import unittest
from concurrent.futures import ThreadPoolExecutor

import harness

MAN_DIR = os.path.join(os.path.dirname(__file__), "..", "..", "man")
PAGES = sorted(glob.glob(os.path.join(MAN_DIR, "*.1")))
# A word broken at the end of a line by a hyphen is a literal token when it is in bold
# or italic, or holds what prose does not: / : = _ \\ < > | @, a dot inside it, or a
# leading minus (an option).
LITERAL = re.compile(r"[/:=_\\<>|@]|\w\.\w|^[-\u2212]")
HYPHENS = "-\u2010\u2212"
# Names that are literal tokens though nothing in them says so: vexa-extcap's
# preferences as tshark names them (the option without its dashes and hyphens), those
# that are no English word.
PREFERENCES = {"dropfisu", "esnf", "skipl1", "monitor20db", "loglevel", "logfile"}


def render(tool, page, width=None):
    """The page as a terminal shows it, bold and italic as overstrikes."""
    if tool == "groff":
        command = ["groff", "-man", "-Tutf8", "-P-c"] + ([f"-rLL={width}n"] if width else [])
    else:
        command = ["mandoc", "-Tutf8"] + ([f"-Owidth={width}"] if width else [])
    done = subprocess.run(command + [page], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          env=dict(os.environ, LC_ALL="C.UTF-8"))
    return done.stdout.decode("utf-8")


def man_shows(page, width):
    """The page as man(1) shows it in a terminal of that width (man-db's own line length
    and margins), without bold and italic."""
    done = subprocess.run(["man", "-l", page], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          env=dict(os.environ, MANWIDTH=str(width), LC_ALL="C.UTF-8",
                                   MANPAGER="cat", PAGER="cat"))
    if done.returncode != 0:
        raise AssertionError(f"man -l {page}: {done.stderr.decode()} (man-db is the "
                             "package of man)")
    return done.stdout.decode("utf-8")


def without_overstrikes(line):
    """The text of a rendered line, and the positions of its bold or italic characters."""
    text, styled, i = [], set(), 0
    while i < len(line):
        if i + 2 < len(line) and line[i + 1] == "\b":
            styled.add(len(text))
            text.append(line[i + 2])
            i += 3
        else:
            text.append(line[i])
            i += 1
    return "".join(text), styled


def broken_tokens(rendered):
    """Every literal token that a line break splits at a hyphen, as "front-|rest"."""
    lines = [without_overstrikes(line) for line in rendered.split("\n")]
    found = []
    for (this, this_styled), (after, after_styled) in zip(lines, lines[1:]):
        this = this.rstrip()
        if len(this) < 2 or this[-1] not in HYPHENS or this[-2].isspace():
            continue
        start = len(this) - len(this.split()[-1])
        front = this[start:]
        rest = after.split()[0] if after.split() else ""
        rest_start = len(after) - len(after.lstrip())
        styled = any(k in this_styled for k in range(start, len(this))) or \
            any(k in after_styled for k in range(rest_start, rest_start + len(rest)))
        word = (front[:-1] + rest).strip("(\"'[").rstrip(".,;:)\"']!?")
        if styled or LITERAL.search(word) or word in PREFERENCES:
            found.append(front + "|" + rest)
    return found


def plain_text(page):
    """The page rendered by groff in one long line per paragraph, spaces collapsed."""
    text, _ = without_overstrikes(render("groff", page, 2000).replace("\n", " "))
    return " ".join(text.split())


def load_script(name):
    """One of the scripts/ as a module, to call its functions."""
    path = os.path.join(MAN_DIR, "..", "scripts", name)
    tool = types.ModuleType(name[:-3].replace("-", "_"))
    tool.__file__ = path
    with open(path) as f:
        exec(compile(f.read(), path, "exec"), tool.__dict__)
    return tool


PROGRAMS = harness.PROGRAMS


class ManualPages(unittest.TestCase):
    def test_every_page_renders_cleanly(self):
        pages = PAGES
        self.assertEqual(sorted(os.path.basename(p)[:-2] for p in pages), sorted(PROGRAMS))
        for page in pages:
            with self.subTest(page=os.path.basename(page)):
                done = subprocess.run(["groff", "-man", "-ww", "-z", page],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual(done.returncode, 0)
                self.assertEqual(done.stderr.decode(), "")

    def test_what_matters_renders_as_written(self):
        cases = [
            ("sigtap.1", "-o mtp2.capture_contains_frame_check_sequence:TRUE"),
            ("sigtap.1", "-o mtp2.use_extended_sequence_numbers:TRUE"),
            ("vexa-extcap.1", "MTP-2 packets are written without the unit's 2-byte FCS"),
            ("sigtap.1", "a name beginning with \\\\.\\pipe\\ is a named pipe"),
        ]
        for page, text in cases:
            with self.subTest(page=page, text=text):
                self.assertIn(text, plain_text(os.path.join(MAN_DIR, page)))

    def test_mandoc_lint_is_clean(self):
        # Every message of mandoc's lint but one: the length of source lines, which is
        # the page's source layout and not what a reader sees.
        for page in PAGES:
            with self.subTest(page=os.path.basename(page)):
                done = subprocess.run(["mandoc", "-Tlint", "-Wstyle", page],
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                messages = [m for m in done.stdout.decode().splitlines()
                            if "input text line longer than 80 bytes" not in m]
                self.assertEqual(messages, [])

    def test_literal_tokens_never_hyphenate(self):
        jobs = [(tool, page, width) for tool in ("groff", "mandoc") for page in PAGES
                for width in range(20, 121)]

        def broken(job):
            tool, page, width = job
            return [f"{tool} {os.path.basename(page)} width {width}: {token}"
                    for token in broken_tokens(render(tool, page, width))]

        with ThreadPoolExecutor(max_workers=4) as pool:
            found = [b for result in pool.map(broken, jobs) for b in result]
        self.assertEqual(found, [])

    def test_as_man_shows_them(self):
        # man(1) at 80 and 120 columns: no line wider than the terminal (a line of a
        # no-fill block, an example, is not wrapped), no literal token broken.
        for page in PAGES:
            for width in (80, 120):
                with self.subTest(page=os.path.basename(page), width=width):
                    shown = man_shows(page, width)
                    self.assertIn("SEE ALSO", shown)
                    wide = [line for line in shown.split("\n") if len(line) > width]
                    self.assertEqual(wide, [])
                    self.assertEqual(broken_tokens(shown), [])

    def test_the_preferences_are_vexa_extcaps(self):
        config = harness.run("vexa-extcap", ["--extcap-config", "--extcap-interface", "vexa"]).out
        calls = re.findall(r"\{call=--([\w-]+)\}", config)
        self.assertLessEqual(PREFERENCES, {c.replace("-", "") for c in calls})

    def test_the_detector_sees_a_broken_token(self):
        # The check above on a page made to break: a long option at a narrow width.
        cases = [
            ("groff", ".B \\-\\-extcap\\-capture\\-filter\\-configuration\n", True),
            ("groff", ".B \\%\\-\\-extcap\\-capture\\-filter\\-configuration\n", False),
            ("groff", "mtp2.capture_contains_frame_check_sequence:TRUE\n", True),
            ("groff", "\\%mtp2.capture_contains_frame_check_sequence:TRUE\n", False),
            ("mandoc", "/usr/lib/wireshark-extcap-folder-of-the-user\n", True),
            ("mandoc", "\\%/usr/lib/wireshark\\-extcap\\-folder\\-of\\-the\\-user\n", False),
            ("groff", "(skipl1, monitor20db, monitor20db, monitor20db, monitor20db)\n", True),
            ("groff", "\\%(skipl1, \\%monitor20db, \\%monitor20db, \\%monitor20db)\n", False),
        ]
        for tool, body, breaks in cases:
            with self.subTest(tool=tool, body=body), tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "probe.1")
                with open(path, "w") as f:
                    f.write('.TH PROBE 1 "2026-01-01"\n.SH NAME\nprobe \\- probe\n'
                            ".SH DESCRIPTION\nwords words " + body)
                found = [b for w in range(20, 60) for b in broken_tokens(render(tool, path, w))]
                self.assertEqual(bool(found), breaks, found)

    def test_the_guarding_script(self):
        tool = load_script("man-literals.py")
        # (page text, after the script)
        cases = [
            (".B \\-v\n", ".B \\%\\-v\n"),
            (".B sigtap \\-s\n", ".B \\%sigtap \\%\\-s\n"),
            (".BR sigtap (1),\n", ".BR \\%sigtap (1),\n"),
            (".RB [ \\-v ]\n", ".RB \\%[ \\-v ]\n"),
            ('.IR span " and " timeslot\n', '.IR \\%span " \\%and " \\%timeslot\n'),
            ('.BI "\\-n packets:" c\n', '.BI "\\%\\-n \\%packets:" c\n'),
            ("use \\-p aal5 with kbit/s here\n", "use \\%\\-p aal5 with \\%kbit/s here\n"),
            ("see sigtap(1) and 1A:16\n", "see \\%sigtap(1) and \\%1A:16\n"),
            ("plain words stay plain\n", "plain words stay plain\n"),
            (".SH NAME\nsigtap \\- capture\n", ".SH NAME\nsigtap \\- capture\n"),
            (".nf\nsigtap \\-s 127.0.0.2\n.fi\n", ".nf\nsigtap \\-s 127.0.0.2\n.fi\n"),
            ('.\\" a /path in a comment\n', '.\\" a /path in a comment\n'),
        ]
        for text, expected in cases:
            with self.subTest(text=text):
                self.assertEqual(tool.guard_page(text), expected)
                self.assertEqual(tool.guard_page(expected), expected)

    def test_the_fault_list_is_the_simulators(self):
        tool = load_script("man-faults.py")
        help_text = harness.run("vexasim", ["--help"]).out
        with open(os.path.join(MAN_DIR, "vexasim.1")) as f:
            text = f.read()
        self.assertEqual(text, tool.rewritten(text, help_text),
                         "man/vexasim.1 lists other faults than vexasim --help: "
                         "run scripts/man-faults.py")

    def test_the_fault_list_check_sees_a_difference(self):
        tool = load_script("man-faults.py")
        help_text = harness.run("vexasim", ["--help"]).out
        with open(os.path.join(MAN_DIR, "vexasim.1")) as f:
            text = f.read()
        refuse = next(line for line in help_text.split("\n") if line.startswith("    data-refuse "))
        # (what changed in the help, the help so changed, whether the page must change)
        cases = [
            ("a word more", help_text.replace(refuse, "    explode N    blows up\n" + refuse),
             True),
            ("a word less", help_text.replace(refuse + "\n", ""), True),
            ("other arguments", help_text.replace("    hangup MS ", "    hangup N  "), True),
            ("another text", help_text.replace("each control connection", "each data connection"),
             True),
            ("wrapped otherwise", help_text.replace(" without a bye,", "\n" + " " * 40 +
                                                    "without a bye,"), False),
            ("its text on the next line", re.sub(r"^(    data-refuse) +", r"\1\n" + " " * 40,
                                                 help_text, flags=re.M), False),
        ]
        for name, changed, differs in cases:
            with self.subTest(name=name):
                self.assertNotEqual(changed, help_text)
                self.assertEqual(tool.rewritten(text, changed) != text, differs)

    def test_full_dates(self):
        for page in PAGES:
            with self.subTest(page=os.path.basename(page)):
                with open(page) as f:
                    th = next(line for line in f if line.startswith(".TH "))
                date = shlex.split(th)[3]
                self.assertRegex(date, r"^\d{4}-\d{2}-\d{2}$")
                datetime.date.fromisoformat(date)

    def test_no_page_lists_itself_under_see_also(self):
        for page in PAGES:
            name = os.path.basename(page)[:-2]
            with self.subTest(page=name):
                text = plain_text(page)
                self.assertIn("SEE ALSO", text)
                see_also = text.split("SEE ALSO", 1)[1]
                listed = re.findall(r"([\w.-]+)\(\d\)", see_also)
                self.assertTrue(listed)
                self.assertNotIn(name, listed)

    def test_every_built_program_has_a_page(self):
        built = [p for p in PROGRAMS if os.path.exists(harness.binary(p))]
        self.assertIn("sigtap", built)
        for program in built:
            self.assertTrue(os.path.exists(os.path.join(MAN_DIR, program + ".1")), program)


if __name__ == "__main__":
    unittest.main()
