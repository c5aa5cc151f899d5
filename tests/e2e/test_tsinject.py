# SPDX-License-Identifier: BSD-2-Clause
"""tsinject, run as the real binary against vexasim: the usage text, the pieces and
their progress numbers, the summary line, the wait for the player's end, -l, the
refusals before anything is played (timeslot, file, span name, player), and the
file's octets arriving unchanged on the timeslot."""

import os
import re
import time
import unittest

import harness
from vexasim import Client, DataListener, Vexasim, attributes

PAUSE = harness.PAUSE
USAGE_REST = (
    "\n"
    "tsinject [-v] <VEXA-IP> <span> <timeslot> <filename>\n"
    "\n"
    "Play the contents of a file on a timeslot.\n"
    "\n"
    "-v: print the API commands and responses (verbose)\n"
    "-l: do not set up L1; assume it's already set up\n"
    "<VEXA-IP> is the VEXA's IP address or hostname\n"
    "<span> is the name of a span, e.g. '1A'\n"
    "<ts> is a timeslot number, from 1 to 31\n"
    "<filename> is the file to read data from\n"
    "\n"
    "Typical use:\n"
    "./tsinject 172.16.1.10 1A 1 audio/mfc_fwd_4\n")
SET_1A = "<set name='pcm1A'><attribute name='status' value='enabled'/></set>"


def after_connect(result):
    """The commands sent after the connect's own three."""
    return harness.commands_sent(result.err)[3:]


def player_command(span, ts):
    return re.compile(rf"<new><player><tcp_source ip_addr='127\.0\.0\.1' ip_port='\d+'/>"
                      rf"<pcm_sink span='{span}' timeslot='{ts}'/></player></new>$")


class Usage(unittest.TestCase):
    def test_wrong_command_lines_print_the_usage_at_once(self):
        for args in ([], ["10.0.0.1", "1A", "1"], ["10.0.0.1", "1A", "1", "f", "extra"],
                     ["-x", "10.0.0.1", "1A", "1", "f"], ["-", "10.0.0.1", "1A", "1", "f"],
                     ["-l", "-v"]):
            with self.subTest(args=args):
                result = harness.run("tsinject", args, timeout=10)
                self.assertFalse(result.paused_in_die)
                harness.assert_usage(self, result, "tsinject", USAGE_REST)

    def test_a_span_name_too_long_is_refused_before_connecting(self):
        # Nothing listens at the address: had it tried to connect, it would say so.
        for span, refused in (("A" * 16, False), ("A" * 17, True)):
            with self.subTest(length=len(span)):
                result = harness.run("tsinject", [harness.unused_address(), span, "1", "f"])
                if refused:
                    self.assertEqual(result.status, harness.USAGE_EXIT, result)
                    self.assertFalse(result.paused_in_die)
                    self.assertEqual(result.err, f"span names have at most 16 characters, "
                                                 f"not '{span}'. Aborting\n")
                else:
                    self.assertTrue(result.paused_in_die, result)
                    self.assertEqual(result.err, "Unable to connect to the VEXA. Giving up.\n" + PAUSE)


class Playing(harness.TempDirTest):
    def file_of(self, size):
        path = self.path(f"data{size}")
        with open(path, "wb") as f:
            f.write(bytes(i % 251 for i in range(size)))
        return path

    def test_pieces_progress_and_summary(self):
        cases = [(3201, "0 1600 3200 wrote 3201 octets to the <player>\n"),
                 (1600, "0 wrote 1600 octets to the <player>\n"),
                 (0, "wrote 0 octets to the <player>\n")]
        with Vexasim("--line-speed", "20") as sim:
            for size, printed in cases:
                with self.subTest(size=size):
                    result = harness.run("tsinject", [sim.address, "1A", "7", self.file_of(size)])
                    self.assertEqual(result.status, 0, result)
                    self.assertEqual(result.stdout, b"")
                    events = r"(?:" + harness.TIMESTAMP + r"event: [^\n]*\n)*"
                    self.assertRegex(result.err, "^" + events + re.escape(printed + "all done\n") + "$")

    def test_the_commands_with_and_without_l1_set_up(self):
        with Vexasim("--line-speed", "20") as sim:
            for options, first in (([], [SET_1A]), (["-l"], [])):
                with self.subTest(options=options):
                    result = harness.run("tsinject", options + ["-v", sim.address, "1A", "7",
                                                                self.file_of(10)])
                    self.assertEqual(result.status, 0, result)
                    sent = after_connect(result)
                    self.assertEqual(sent[:len(first)], first)
                    self.assertEqual(len(sent), len(first) + 2, sent)
                    self.assertRegex(sent[-2], player_command("1A", 7))
                    self.assertEqual(sent[-1], "<bye/>")

    def test_it_waits_until_the_unit_has_played_everything(self):
        # Two seconds of octets at the line's own pace; sending them takes no time.
        with Vexasim() as sim:
            start = time.monotonic()
            result = harness.run("tsinject", [sim.address, "1A", "7", self.file_of(16000)])
            seconds = time.monotonic() - start
        self.assertEqual(result.status, 0, result)
        self.assertGreater(seconds, 1.8)
        self.assertLess(seconds, 6)

    def test_refusals_before_anything_is_played(self):
        missing = self.path("missing")
        cases = [
            (["1A", "32", missing], "valid timeslots are 1--31, not 32. Aborting\n", [SET_1A]),
            (["1A", "0", missing], "valid timeslots are 1--31, not 0. Aborting\n", [SET_1A]),
            (["1A", "7", missing], f"unable to open {missing}, aborting\n", [SET_1A]),
        ]
        with Vexasim() as sim:
            for args, message, sent in cases:
                with self.subTest(args=args):
                    result = harness.run("tsinject", ["-v", sim.address] + args)
                    self.assertEqual(result.status, harness.USAGE_EXIT, result)
                    self.assertFalse(result.paused_in_die)
                    self.assertTrue(result.err.endswith(message), result)
                    self.assertEqual(after_connect(result), sent)

    def test_a_read_error_is_not_the_end_of_the_file(self):
        # A directory opens on Linux and fails at its first read; Windows does not open
        # a directory as a file at all.
        folder = self.path("a_folder")
        os.mkdir(folder)
        with Vexasim() as sim:
            result = harness.run("tsinject", ["-v", sim.address, "1A", "7", folder])
        self.assertEqual(result.status, harness.USAGE_EXIT, result)
        self.assertFalse(result.paused_in_die)
        self.assertNotIn("wrote", result.err)
        self.assertNotIn("all done", result.err)
        if harness.UNDER_WINE:
            self.assertTrue(result.err.endswith(f"unable to open {folder}, aborting\n"), result)
            self.assertEqual(after_connect(result), [SET_1A])
        else:
            self.assertTrue(result.err.endswith(f"unable to read {folder} after 0 octets, "
                                                "aborting\n"), result)
            self.assertEqual(len(after_connect(result)), 2, result)
            self.assertRegex(after_connect(result)[1], player_command("1A", 7))

    def test_failures_that_end_through_die(self):
        cases = [
            (["9Z", "7", "data10"], "unable to start a player on the VEXA. Use -v to see more details.\n"),
            (["1A", "x", "data10"], "attempted to convert 'x' to an integer\n"
                                    "can't convert value to an integer\n"),
        ]
        self.file_of(10)
        with Vexasim() as sim:
            for args, message in cases:
                with self.subTest(args=args):
                    result = harness.run("tsinject", [sim.address] + args[:2] + [self.path(args[2])])
                    self.assertTrue(result.paused_in_die, result)
                    self.assertTrue(result.err.endswith(message + PAUSE), result)

    def test_a_piece_sent_only_in_part_ends_the_program(self):
        # Every send of a whole piece takes only half of it.
        env = harness.shim_environment({"VEXA_SHORT_SEND_OF": "1600"})
        with Vexasim() as sim:
            result = harness.run("tsinject", [sim.address, "1A", "7", self.file_of(3201)], env=env)
        self.assertTrue(result.paused_in_die, result)
        self.assertTrue(result.err.endswith(
            "the player TCP socket took only 800 of 1600 octets. Aborting\n" + PAUSE), result)
        self.assertNotIn("wrote", result.err)

    def test_the_octets_reach_the_timeslot_unchanged(self):
        # A recorder and a raw monitor on the timeslot both hear exactly the file, in
        # order; at this line speed the player's steps are longer than one signal unit.
        data = bytes((i * 7 + i // 300) % 256 for i in range(40000))
        path = self.path("octets")
        with open(path, "wb") as f:
            f.write(data)
        slot = "<pcm_source span='2B' timeslot='30'/>"
        with Vexasim("--line-speed", "100") as sim, Client(sim.address) as c, \
                DataListener() as recorded, DataListener() as monitored:
            for job in (f"<recorder>{slot}<tcp_sink ip_addr='127.0.0.1' ip_port='{recorded.port}'/>"
                        "</recorder>",
                        f"<raw_monitor ip_addr='127.0.0.1' ip_port='{monitored.port}' tag='3'>{slot}"
                        "</raw_monitor>"):
                answer = c.command(f"<new>{job}</new>")[1]
                self.assertIsNotNone(attributes(answer, "job"), answer)
            recorder, _ = recorded.accept()
            monitor, _ = monitored.accept()
            result = harness.run("tsinject", ["-l", sim.address, "2B", "30", path])
            self.assertEqual(result.status, 0, result)
            self.assertEqual(received(recorder, lambda heard: len(heard) >= len(data)), data)
            self.assertIn(data, monitor_bodies(monitor, data))


def received(conn, enough, seconds=10):
    """What arrives on a connection until `enough` says so (or it closes, or time is up)."""
    heard = b""
    end = time.monotonic() + seconds
    while not enough(heard) and time.monotonic() < end:
        chunk = conn.recv(65536)
        if not chunk:
            break
        heard += chunk
    return heard


def monitor_bodies(conn, wanted):
    """The bodies of a raw monitor's signal units, joined, read until `wanted` is in them."""
    stream = received(conn, lambda heard: wanted in bodies_of(heard))
    return bodies_of(stream)


def bodies_of(stream):
    bodies = []
    while len(stream) >= 2 and len(stream) - 2 >= int.from_bytes(stream[:2], "big"):
        n = int.from_bytes(stream[:2], "big")
        bodies.append(stream[2 + 10:2 + n])   # after the tag and the timestamp
        stream = stream[2 + n:]
    return b"".join(bodies)


if __name__ == "__main__":
    unittest.main()
