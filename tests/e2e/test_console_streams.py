# SPDX-License-Identifier: BSD-2-Clause
"""What reaches the console, on Linux and in the Wine pass: each message in one write
and every line a program prints in one write (counted with strace, the streams on a
character device, which the Windows C runtime treats as a console and writes
unbuffered), and text from the unit shown safely by every program that prints it:
printable ASCII, tab and line ends (LF, CR LF) as they are, any other byte as '.'."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
import test_bootcfg
import test_resattr
import test_tsinject
from vexasim import Vexasim

# One write(2) in strace -xx -y's trace, to /dev/null (its path in hex too).
DEV_NULL = "".join(f"\\\\x{byte:02x}" for byte in b"/dev/null")
WRITE = re.compile(r'^\d+\s+write\(\d+<' + DEV_NULL + r'>, "((?:\\x[0-9a-f]{2})*)"', re.M)
# The same with its descriptor, for a program whose both streams are /dev/null.
WRITE_TO = re.compile(r'^\d+\s+write\((\d+)<' + DEV_NULL + r'>, "((?:\\x[0-9a-f]{2})*)"', re.M)


def traced_writes(program, args, stdout=subprocess.PIPE):
    """The trace of a program's writes (strace -xx -y), its standard error a character
    device, and its standard output too unless told otherwise."""
    strace = shutil.which("strace")
    if strace is None:
        raise AssertionError("strace is not installed (scripts/test-deps.sh installs it)")
    # LeakSanitizer cannot run under ptrace; the sanitizer build's check of leaks is
    # left to the other tests.
    options = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    env = dict(os.environ, ASAN_OPTIONS=options)
    with tempfile.NamedTemporaryFile(prefix="vexa-strace-") as trace, \
            open("/dev/null", "wb") as console:
        subprocess.run([strace, "-f", "-y", "-xx", "-s", "1000000", "-e", "trace=write",
                        "-o", trace.name] + harness.command(program) + [str(a) for a in args],
                       stdin=subprocess.DEVNULL, stdout=console if stdout is None else stdout,
                       stderr=console, env=env, timeout=60)
        with open(trace.name) as written:
            return written.read()


def hex_text(text):
    return bytes.fromhex(text.replace("\\x", ""))


def writes_to_a_console(program, args):
    """The writes a program makes on a standard error that is a character device:
    their texts in order, with the target's line ends."""
    return [hex_text(text) for text in WRITE.findall(traced_writes(program, args))]


def writes_to_both_streams(program, args):
    """The writes of a program whose standard output and error are character devices:
    (descriptor, text) in order, with the target's line ends on standard error."""
    log = traced_writes(program, args, stdout=None)
    return [(int(fd), hex_text(text)) for fd, text in WRITE_TO.findall(log)]


class OneWritePerMessage(unittest.TestCase):
    # (program, its usage text after the first line); each usage text is two prints:
    # the line that names the build, then the rest.
    USAGES = [("tsinject", test_tsinject.USAGE_REST),
              ("bootcfg", test_bootcfg.USAGE_REST),
              ("resattr", test_resattr.USAGE_REST)]

    def test_a_usage_text_takes_one_write_per_print(self):
        for program, rest in self.USAGES:
            with self.subTest(program):
                writes = writes_to_a_console(program, [])
                text = harness.console_text(b"".join(writes)).decode()
                self.assertRegex(text, rf"^{program} git_head: \S+ build_hostname: \S+\n")
                self.assertTrue(text.endswith(rest), text)
                self.assertEqual(len(writes), 2, writes[:5])
                for write in writes:
                    self.assertTrue(write.endswith(harness.LINE_END), write)


# How every program shows text from the unit: (what, the unit's text, as shown).
SHOWN = [("plain ASCII", b"ab c~!", b"ab c~!"),
         ("tab", b"a\tb", b"a\tb"),
         ("LF", b"first line\nsecond line", b"first line\nsecond line"),
         ("CR LF", b"first line\r\nsecond line", b"first line\r\nsecond line"),
         ("CR", b"first\rsecond", b"first.second"),
         ("CR CR LF", b"first\r\r\nsecond", b"first.\r\nsecond"),
         ("ESC", b"\x1b[2J\x1b]0;title\x07", b".[2J.]0;title."),
         ("BEL", b"ring\x07", b"ring."),
         ("DEL", b"a\x7fb", b"a.b"),
         ("high bytes", b"caf\xc3\xa9 \xff", b"caf.. ."),
         ("C1 control", b"\x9b31m", b".31m")]
# All of them in one text, for the programs that print one text of the unit.
ALL_TEXT = b"|".join(text for _, text, _ in SHOWN)
ALL_SHOWN = b"|".join(shown for _, _, shown in SHOWN)


def fault(text):
    """A fault script line for vexasim's command line, its bytes as given."""
    return os.fsdecode(text)


def board_note_fault(text):
    answer = (b"<state><resource name='board'><attribute name='note' value='" + text +
              b"'/></resource></state>")
    return fault(b"answer-match <query><resource name='board'/> => " + answer)


def as_on_the_error_stream(text):
    """A text as the error stream carries it: under Wine in text mode, every line end
    CR LF (a CR already before an LF not doubled)."""
    return text.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n") if harness.UNDER_WINE else text


class UnitText(unittest.TestCase):
    def test_text_from_the_unit_reaches_standard_output_shown_safely(self):
        for what, text, shown in SHOWN:
            with self.subTest(what), Vexasim("--fault", board_note_fault(text)) as sim:
                result = harness.run("resattr", [sim.address, "board", "note"])
                self.assertEqual(result.status, 0, result)
                self.assertEqual(result.stdout, b"note=" + shown + b"\n")

    def test_every_program_shows_the_units_text_safely(self):
        board = "<query><resource name='board'/></query>"
        alarm = fault(b"event 500 <event><alarm span='" + ALL_TEXT + b"'/></event>")
        tone = fault(b"event 1000 <event><tone name='" + ALL_TEXT + b"' length='80'/></event>")
        job = fault(b"answer-match <query><job id='j1'/> => <state><job id='j1' owner='c'>"
                    b"<attribute name='k' value='" + ALL_TEXT + b"'/></job></state>")
        inventory = fault(b"answer-match <query><resource name='inventory'/> => "
                          b"<state><resource name='" + ALL_TEXT + b"'/></state>")
        echo = (b"VEXA response: <state><resource name='board'><attribute name='note' value='" +
                ALL_SHOWN + b"'/></resource></state>\n")
        event_line = re.compile(harness.TIMESTAMP.encode() + re.escape(
            as_on_the_error_stream(b"event: alarm: span=" + ALL_SHOWN + b" \n")))
        # (program, its arguments with UNIT for the unit's address, the fault, the stream
        # that shows the text, what it shows there, whether it runs until interrupted)
        cases = [
            ("resattr", ["UNIT", "board", "note"], board_note_fault(ALL_TEXT), "stdout",
             b"note=" + ALL_SHOWN + b"\n", False),
            ("resattr", ["-v", "UNIT", "board", "note"], board_note_fault(ALL_TEXT), "stderr",
             echo, False),
            ("resattr", ["UNIT"], inventory, "stdout", ALL_SHOWN + b"\n", False),
            ("cmdsend", ["UNIT", board], board_note_fault(ALL_TEXT), "stderr", echo, False),
            ("taskinfo", ["UNIT", "j1"], job, "stdout", b"k=" + ALL_SHOWN + b"\n", False),
            ("digitwatch", ["-n", "1", "UNIT", "1A", "1"], tone, "stdout",
             b"detected DTMF digit " + ALL_SHOWN + b" (duration: 80 ms)\n", False),
            ("alertfeed", ["UNIT"], alarm, "stderr", event_line, True),
            ("dchanterm", ["UNIT", "1A", "16"], alarm, "stderr", event_line, True),
        ]
        for program, args, script, stream, shown, runs_on in cases:
            with self.subTest(" ".join([program] + args)), Vexasim("--fault", script) as sim:
                running = harness.Running(program, [sim.address if a == "UNIT" else a
                                                    for a in args])
                if runs_on:
                    self.assertTrue(running.wait_for_stderr("event: alarm: "),
                                    running.stderr_so_far())
                    running.interrupt()
                result = running.finish()
                if isinstance(shown, bytes) and stream == "stdout":
                    self.assertIn(shown, result.stdout, result)
                elif isinstance(shown, bytes):
                    self.assertIn(as_on_the_error_stream(shown), result.raw_stderr, result)
                else:
                    self.assertRegex(result.raw_stderr, shown, result)
                self.assertNotIn(b"\x1b", result.stdout + result.raw_stderr)
                self.assertNotIn(b"\r\r\n", result.raw_stderr)

    def test_the_echo_of_an_answer_keeps_its_cr_lf_line_ends_as_they_are(self):
        # A log read with resattr -v: on Linux the CR LF is echoed as it came; on Windows
        # the error stream's text mode ends each line in CR LF, never CR CR LF.
        log = b"boot ok\r\nlink up\r\n"
        with Vexasim("--fault", board_note_fault(log)) as sim:
            result = harness.run("resattr", ["-v", sim.address, "board", "note"])
        self.assertEqual(result.status, 0, result)
        self.assertEqual(result.stdout, b"note=" + log + b"\n")
        self.assertNotIn(b"\r\r\n", result.raw_stderr)
        echo = (b"VEXA response: <state><resource name='board'><attribute name='note' value='" +
                log + b"'/></resource></state>\n")
        self.assertIn(as_on_the_error_stream(echo), result.raw_stderr)


class OneWritePerLine(unittest.TestCase):
    def assert_lines_written_whole(self, writes, lines):
        """Every write ends a line, and each of `lines` is within one write."""
        for fd, text in writes:
            self.assertTrue(text.endswith(b"\n"), (fd, text[-200:]))
        for line in lines:
            self.assertTrue(any(line.search(text) for _, text in writes), (line, writes))

    def test_events_detections_and_the_echo_each_take_one_write_per_line(self):
        # Both come once the detector is running (the connect's own events are not shown).
        alarm = "event 1000 <event><alarm span='pcm1A' kind='los' severity='major'/></event>"
        tone = "event 1500 <event><tone name='5' length='80'/></event>"
        with Vexasim("--fault", alarm, "--fault", tone) as sim:
            writes = writes_to_both_streams("digitwatch", ["-v", "-n", "1", sim.address, "1A", "1"])
        line_end = re.escape(harness.LINE_END)
        self.assert_lines_written_whole(writes, [
            re.compile(b"^" + harness.TIMESTAMP.encode() +
                       b"event: alarm: span=pcm1A kind=los severity=major " + line_end + b"$"),
            re.compile(rb"^detected DTMF digit 5 \(duration: 80 ms\)\n$"),
            re.compile(b"^VEXA command: <nop/>" + line_end + b"$"),
            re.compile(b"^VEXA response: <ok/>" + line_end + b"$"),
        ])

    def test_a_line_longer_than_any_buffer_comes_out_whole_in_one_write(self):
        note = b"0123456789" * 900  # more than a stdio buffer holds
        with Vexasim("--fault", board_note_fault(note)) as sim:
            writes = writes_to_both_streams("resattr", ["-v", sim.address, "board", "note"])
        line_end = re.escape(harness.LINE_END)
        self.assert_lines_written_whole(writes, [
            re.compile(b"^VEXA response: <state><resource name='board'><attribute name='note' "
                       b"value='" + note + b"'/></resource></state>" + line_end + b"$"),
            re.compile(b"^note=" + note + b"\n$"),
        ])


if __name__ == "__main__":
    unittest.main()
