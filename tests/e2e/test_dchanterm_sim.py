# SPDX-License-Identifier: BSD-2-Clause
"""dchanterm against the simulated unit's own LAPD peer: the link comes up, "hello
world" comes back, a scripted release is followed by one new establishment, and the
primitives the unit sends are printed (bytes that are not printable ASCII as '.') and
change nothing, and the unit's events are served while the terminal runs."""

import re
import time
import unittest

import harness
from dchanterm_e2e import (CLOSED, CONFIRM, DATA_REQUESTS, ESTABLISH_REQUESTS, HELLO, RELEASE,
                           STARTED, run_until, start)
from vexasim import Client, Vexasim


def requests(sim):
    """How many establish and data requests the unit's layer received."""
    log = sim.stderr()
    return len(ESTABLISH_REQUESTS.findall(log)), len(DATA_REQUESTS.findall(log))


class Exchange(unittest.TestCase):
    def test_either_end_sees_its_hello_world_come_back(self):
        for end in ("user", "network"):
            with self.subTest(end=end), Vexasim("-v") as sim:
                result = run_until([sim.address, "1A", "16", end], HELLO)
                self.assertEqual(result.out, f"end is {end}\n" + CONFIRM + HELLO, result)
                self.assertIn(STARTED, result.err)
                self.assertEqual(requests(sim), (1, 1))

    def test_a_scripted_release_leads_to_one_new_establishment_and_one_new_hello(self):
        with Vexasim("-v", "--fault", "lapd-release-after 1") as sim:
            twice = CONFIRM + HELLO + RELEASE + CONFIRM + HELLO
            result = run_until([sim.address, "3C", "1"], twice, settle=1.5)
            self.assertEqual(result.out, "end is user\n" + twice, result)
            self.assertEqual(requests(sim), (2, 2))

    def test_primitives_from_the_unit_are_printed_and_change_nothing(self):
        mdl = r"\x00\x07\x00\x00\x21\x10\x00\x00A"
        cases = [
            ("an MDL error", ["lapd-mdl-error A"], "got MDL-error-ind(A)\n"),
            ("an MDL error without its code", [r"lapd-primitive \x00\x06\x00\x00\x21\x10\x00\x00"],
             "got MDL-error-ind()\n"),
            ("opcodes 3, 8 and 17",
             [r"lapd-primitive \x00\x06\x00\x00\x21\x03\x00\x00",
              r"lapd-primitive \x00\x06\x00\x07\x01\x08\x00\x00",
              r"lapd-primitive \x00\x09\x01\x02\xff\x11\x00\x00abc"],
             "unexpected LAPD data, tag=0 flags=0x21 opcode=3 len=6\n"
             "unexpected LAPD data, tag=7 flags=0x1 opcode=8 len=6\n"
             "unexpected LAPD data, tag=258 flags=0xff opcode=17 len=9\n"),
            ("data with 0xFF, then shorter data",
             [r"lapd-primitive \x00\x0b\x00\x00\x21\x02\x00\x00\xff\x05A~ ",
              r"lapd-primitive \x00\x08\x00\x00\x21\x02\x00\x00hi",
              r"lapd-primitive \x00\x06\x00\x00\x21\x02\x00\x00", "lapd-primitive " + mdl],
             "got LAPD payload data, len=5, hexdump=ff  5 41 7e 20 (..A~ )\n"
             "got LAPD payload data, len=2, hexdump=68 69 (hi)\n"
             "got LAPD payload data, len=0, hexdump= ()\n"
             "got MDL-error-ind(A)\n"),
            # Only printable ASCII is shown as itself: an escape sequence, a bell, NUL
            # and bytes above 0x7E from the line never reach the user's terminal.
            ("control bytes in the data",
             [r"lapd-primitive \x00\x0b\x00\x00\x21\x02\x00\x00\x1b[2J\x07",
              r"lapd-primitive \x00\x0b\x00\x00\x21\x02\x00\x00\x00\x7f\x80\x9b\x1f"],
             "got LAPD payload data, len=5, hexdump=1b 5b 32 4a  7 (.[2J.)\n"
             "got LAPD payload data, len=5, hexdump= 0 7f 80 9b 1f (.....)\n"),
            ("MDL error codes that are not printable",
             [r"lapd-primitive \x00\x07\x00\x00\x21\x10\x00\x00\x00",
              r"lapd-primitive \x00\x07\x00\x00\x21\x10\x00\x00\x1b",
              r"lapd-primitive \x00\x07\x00\x00\x21\x10\x00\x00\xe9"],
             "got MDL-error-ind(.)\n" * 3),
        ]
        for what, faults, lines in cases:
            options = ["-v"] + [arg for f in faults for arg in ("--fault", f)]
            with self.subTest(what), Vexasim(*options) as sim:
                result = run_until([sim.address, "1A", "16"], HELLO)
                self.assertEqual(result.out, "end is user\n" + CONFIRM + lines + HELLO, result)
                self.assertEqual(requests(sim), (1, 1))

    def test_events_are_served_while_the_terminal_runs(self):
        # An event of nearly 10000 bytes (the most an answer may hold) every 4 ms, some
        # 2.5 MB a second: the unit drops a control connection once 4 MB wait on it,
        # and ends its jobs with it (layer 1's one-second pause stays below that). The
        # events are padded with blanks, so that printing them costs the terminal
        # little; it prints each with its time stamp, until four times that bound have
        # passed (more than the unit's bound and both sockets' buffers hold together).
        # Under Wine every receive call is slow, and the library reads header lines a
        # byte at a time: there the flood comes every 10 ms.
        every_ms = 10 if harness.UNDER_WINE else 4
        alarm = "<event>" + " " * 4900 + "<alarm name='board' type='t'/>" + " " * 4900 + "</event>"
        events_wanted = 4 * 4 * 1024 * 1024 // len(alarm)
        line = harness.TIMESTAMP + r"event: alarm: name=board type=t \n"
        with Vexasim("-v", "--fault", f"event-every {every_ms} " + alarm) as sim:
            running = start([sim.address, "1A", "16"])
            self.assertTrue(running.wait_for_stdout(HELLO), running.stderr_so_far()[-2000:])
            self.assertTrue(running.wait_for_stderr(STARTED))  # each stream is read apart
            # The unit logs its answer after sending it, and its log is busy with the flood.
            self.assertTrue(sim.wait_for_stderr("-> <job id='ldly"), sim.stderr()[-2000:])
            job = re.search(r"-> <job id='(ldly\d+)'", sim.stderr())[1]

            def served_by_the_terminal():
                err = running.stderr_so_far().decode("latin-1")
                return err, len(re.findall(line, err[err.index(STARTED):]))

            end = time.monotonic() + 120
            while (served_by_the_terminal()[1] < events_wanted and running.proc.poll() is None
                   and time.monotonic() < end):
                time.sleep(0.2)
            err, served = served_by_the_terminal()
            self.assertGreaterEqual(served, events_wanted, err[-2000:])
            self.assertNotIn(harness.PAUSE, err)
            self.assertNotRegex(sim.stderr(), r"ctrl\d+ closed|data connection to \w+ closed")
            # the job is still the unit's, and the terminal still follows its data connection
            with Client(sim.address) as client:
                _, answer = client.command(f"<delete id='{job}'/>")
            self.assertEqual(answer, "<ok/>")
            result = running.finish()
        self.assertTrue(result.paused_in_die, result)
        self.assertTrue(result.err.endswith(CLOSED), result.err[-2000:])
        self.assertEqual(result.out, "end is user\n" + CONFIRM + HELLO)

    def test_the_unit_closing_the_data_connection_ends_through_die(self):
        with Vexasim() as sim:
            running = start(["-v", sim.address, "1A", "16"])
            self.assertTrue(running.wait_for_stdout(HELLO), running.stderr_so_far())
            # Standard error is read apart from standard output: the job's line may
            # still be on its way when the hello has been seen.
            job_line = re.compile(r"VEXA response: <job id='(\w+)'")
            deadline = time.monotonic() + 10
            while not job_line.search(running.stderr_so_far().decode()) and time.monotonic() < deadline:
                time.sleep(0.05)
            job = job_line.search(running.stderr_so_far().decode())[1]
            with Client(sim.address) as client:
                _, answer = client.command(f"<delete id='{job}'/>")
            self.assertEqual(answer, "<ok/>")
            result = running.finish()  # interrupted at die's pause
        self.assertTrue(result.paused_in_die, result)
        self.assertTrue(result.err.endswith(CLOSED), result)
        self.assertEqual(result.out, "end is user\n" + CONFIRM + HELLO)


if __name__ == "__main__":
    unittest.main()
