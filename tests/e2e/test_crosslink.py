# SPDX-License-Identifier: BSD-2-Clause
"""crosslink, run as the real binary against vexasim: the usage text for every wrong
argument count, one and two pairs connected, refused groups skipped, the arguments
echoed as typed, the destination timeslot converted first, the keep-alive nop once a
second and the end when the unit stops answering it."""

import re
import time
import unittest

import harness
from vexasim import Client, Vexasim, resource_attributes

PAUSE = harness.PAUSE
READY = "press ^C to shut down all timeslot connections\n"
USAGE_REST = (
    "\n"
    "crosslink [-v] <VEXA-IP> <src span> <src ts> <dst span> <dest ts> ...\n"
    "Connect the given timeslot a VEXA.\n"
    "\n"
    "Multiple sources and sinks can be given. You may want\n"
    "to use 'resattr' to set up L1 before starting.\n"
    "\n"
    "-v: print the API commands and responses (verbose)\n"
    "<VEXA-IP> is the VEXA's IP address or hostname\n"
    "<src span> is the E1/T1 interface to read from, e.g. '1A'\n"
    "<src ts> is the timeslot to read from, 1--31\n"
    "<dst span> is the E1/T1 interface to write to, e.g. '1A'\n"
    "<dst ts> is the timeslot to write to, 1--31\n"
    "\n"
    "Examples:\n"
    "./crosslink 172.16.1.10 1A 16 2A 16\n"
    "./crosslink 172.16.1.10 1A 1 2A 13  1A 2 3A 1  2A 13 1A 1\n"
    "./crosslink 172.16.1.10 1A 16 2A 16  2A 16 1A 16\n")


def connection_jobs(sim):
    """The connection jobs running on the unit, as (sources, sinks) texts."""
    with Client(sim.address) as c:
        schedule = c.command("<query><resource name='schedule'/></query>")[1]
        made = []
        for job in re.findall(r"<job id='(conn\d+)'", schedule):
            pairs = dict(resource_attributes(c.command(f"<query><job id='{job}'/></query>")[1]))
            made.append((pairs["sources"], pairs["sinks"]))
        return made


class Usage(unittest.TestCase):
    def test_wrong_command_lines_print_the_usage_at_once(self):
        group = ["1A", "1", "2A", "5"]
        cases = [[], ["10.0.0.1"], ["10.0.0.1"] + group[:3], ["10.0.0.1"] + group + ["1A"],
                 ["10.0.0.1"] + group + group[:2], ["10.0.0.1"] + group + group[:3],
                 ["-x", "10.0.0.1"] + group, ["-", "10.0.0.1"] + group, ["-v"]]
        for args in cases:
            with self.subTest(args=args):
                result = harness.run("crosslink", args, timeout=10)
                self.assertFalse(result.paused_in_die)
                harness.assert_usage(self, result, "crosslink", USAGE_REST)

    def test_unreachable_unit_ends_through_die(self):
        result = harness.run("crosslink", [harness.unused_address(), "1A", "1", "2A", "5"])
        self.assertTrue(result.paused_in_die, result)
        self.assertEqual(result.err, "Unable to connect to the given VEXA. Giving up.\n" + PAUSE)


class Connecting(unittest.TestCase):
    def start(self, sim, args, *options):
        running = harness.Running("crosslink", list(options) + [sim.address] + args)
        self.addCleanup(lambda: running.proc.poll() is None and running.proc.kill())
        return running

    def stop(self, running):
        self.assertTrue(running.wait_for_stderr(READY), running.stderr_so_far())
        time.sleep(0.2)
        self.assertIsNone(running.proc.poll(), "still keeping the connections alive")
        running.interrupt()
        result = running.finish()
        self.assertFalse(result.paused_in_die, result)
        self.assertEqual(result.stdout, b"")
        return result

    def test_groups_are_connected_refused_ones_skipped_and_arguments_echoed_as_typed(self):
        ok, refused = "Ok.\n", "Unable to set up connection. Skipping.\n"
        cases = [
            (["1A", "1", "2A", "5"], ["1A:1 -> 2A:5. " + ok], [("1A:1", "2A:5")]),
            (["1A", "01", "2A", "5", "2A", "5", "1A", "+1"],
             ["1A:01 -> 2A:5. " + ok, "2A:5 -> 1A:+1. " + ok],
             [("1A:1", "2A:5"), ("2A:5", "1A:1")]),
            (["1A", "1", "2A", "32", "9Z", "1", "1A", "2", "1A", "3", "1B", "4"],
             ["1A:1 -> 2A:32. " + refused, "9Z:1 -> 1A:2. " + refused, "1A:3 -> 1B:4. " + ok],
             [("1A:3", "1B:4")]),
            (["1A", "0", "2A", "5"], ["1A:0 -> 2A:5. " + refused], []),
        ]
        for args, lines, made in cases:
            with self.subTest(args=args), Vexasim() as sim:
                running = self.start(sim, args)
                self.assertTrue(running.wait_for_stderr(READY), running.stderr_so_far())
                self.assertEqual(connection_jobs(sim), made)
                result = self.stop(running)
                self.assertEqual(result.err, "".join("connecting " + line for line in lines) + READY)

    def test_the_connections_run_until_the_program_ends(self):
        with Vexasim() as sim:
            running = self.start(sim, ["1A", "1", "2A", "5", "2A", "5", "1A", "1"])
            self.assertTrue(running.wait_for_stderr(READY), running.stderr_so_far())
            self.assertEqual(connection_jobs(sim), [("1A:1", "2A:5"), ("2A:5", "1A:1")])
            self.stop(running)
            time.sleep(0.3)
            self.assertEqual(connection_jobs(sim), [], "the unit ended them with the connection")

    def test_the_destination_timeslot_is_converted_first(self):
        with Vexasim() as sim:
            result = self.start(sim, ["1A", "2", "2A", "5", "1A", "src", "2A", "dst"]).finish()
        self.assertTrue(result.paused_in_die, result)
        self.assertEqual(result.err, "connecting 1A:2 -> 2A:5. Ok.\n"
                                     "attempted to convert 'dst' to an integer\n"
                                     "can't convert value to an integer\n" + PAUSE)

    def test_a_nop_keeps_the_connection_alive_once_a_second(self):
        with Vexasim() as sim:
            running = self.start(sim, ["1A", "1", "2A", "5"], "-v")
            self.assertTrue(running.wait_for_stderr(READY), running.stderr_so_far())
            start = time.monotonic()
            time.sleep(3.5)
            seconds = time.monotonic() - start
            result = self.stop(running)
        after = result.err.split(READY, 1)[1]
        nops = harness.commands_sent(after)
        self.assertEqual(set(nops), {"<nop/>"})
        self.assertGreaterEqual(len(nops), int(seconds) - 1)
        self.assertLessEqual(len(nops), int(seconds) + 2)
        self.assertEqual(after.count("VEXA response: <ok/>"), len(nops))

    def test_the_unit_no_longer_answering_the_nop_ends_the_program(self):
        # The connect takes three messages, the one group the fourth; the nops follow.
        for fault in ("close 6", "answer 6 <error>busy</error>"):
            with self.subTest(fault=fault):
                with Vexasim("--fault", fault) as sim:
                    result = self.start(sim, ["1A", "1", "2A", "5"]).finish()
                self.assertTrue(result.paused_in_die, result)
                self.assertEqual(result.err, "connecting 1A:1 -> 2A:5. Ok.\n" + READY +
                                 "nop failed. Aborting.\n" + PAUSE)


if __name__ == "__main__":
    unittest.main()
