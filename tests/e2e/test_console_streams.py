# SPDX-License-Identifier: BSD-2-Clause
"""What reaches the console, on Linux and in the Wine pass: each message in one write
(counted with strace, standard error on a character device, which the Windows C
runtime treats as a console and writes unbuffered), and text from the unit on
standard output byte for byte, CR LF included."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
import test_bootcfg
import test_resattr
import test_tsinject
from vexasim import Vexasim

# One write(2) in strace -xx -y's trace, to /dev/null (its path in hex too).
DEV_NULL = "".join(f"\\\\x{byte:02x}" for byte in b"/dev/null")
WRITE = re.compile(r'^\d+\s+write\(\d+<' + DEV_NULL + r'>, "((?:\\x[0-9a-f]{2})*)"', re.M)


def writes_to_a_console(program, args):
    """The writes a program makes on a standard error that is a character device:
    their texts in order, with the target's line ends."""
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
                        "-o", trace.name] + harness.command(program) + args,
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=console,
                       env=env, timeout=60)
        with open(trace.name) as written:
            log = written.read()
    return [bytes.fromhex(text.replace("\\x", "")) for text in WRITE.findall(log)]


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


class UnitText(unittest.TestCase):
    def test_text_from_the_unit_reaches_standard_output_unchanged(self):
        cases = [("CR LF", b"first line\r\nsecond line"),
                 ("LF", b"first line\nsecond line"),
                 ("CR", b"first\rsecond"),
                 ("CR CR LF", b"first\r\r\nsecond")]
        for what, text in cases:
            answer = ("<state><resource name='board'><attribute name='note' value='"
                      + text.decode() + "'/></resource></state>")
            fault = "answer-match <query><resource name='board'/> => " + answer
            with self.subTest(what), Vexasim("--fault", fault) as sim:
                result = harness.run("resattr", [sim.address, "board", "note"])
                self.assertEqual(result.status, 0, result)
                self.assertEqual(result.stdout, b"note=" + text + b"\n")


if __name__ == "__main__":
    unittest.main()
