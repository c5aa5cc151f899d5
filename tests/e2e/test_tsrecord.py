# SPDX-License-Identifier: BSD-2-Clause
"""tsrecord, run as the real binary against vexasim: the usage text, the refusals before
anything is recorded, the commands with and without -l, and what tsinject plays arriving
in the file octet for octet (raw and WAV, at the line's pace and faster, on the timeslot
and through crosslink), ended by -d or by Ctrl-C, and a failed write. sox reads every WAV
file written."""

import os
import re
import signal
import unittest

import harness
import test_tsinject
from vexasim import Client, Vexasim

PAUSE = harness.PAUSE
USAGE_REST = (
    "\n"
    "tsrecord [-v] [-l] [-d SECONDS] <VEXA-IP> <span> <timeslot> <filename>\n"
    "\n"
    "Record a timeslot to a file.\n"
    "\n"
    "-v: print the API commands and responses (verbose)\n"
    "-l: do not set up L1; assume it's already set up\n"
    "-d: stop after SECONDS seconds; without it, record until ^C\n"
    "<VEXA-IP> is the VEXA's IP address or hostname\n"
    "<span> is the name of a span, e.g. '1A'\n"
    "<ts> is a timeslot number, from 1 to 31\n"
    "<filename> is the file to write: A-law WAV if it ends in .wav, else the raw octets\n"
    "\n"
    "Typical use:\n"
    "./tsrecord -d 10 172.16.1.10 1A 1 call.wav\n")
SET_1A = test_tsinject.SET_1A
after_connect = test_tsinject.after_connect
WAV_HEADER = 58
STARTED = "recording, press ^C to stop\n"


def recorder_command(span, ts):
    return re.compile(rf"<new><recorder><pcm_source span='{span}' timeslot='{ts}'/>"
                      rf"<tcp_sink ip_addr='127\.0\.0\.1' ip_port='\d+'/></recorder></new>$")


def summary(path, octets):
    ms = octets // 8
    return f"{path}: {octets} octets, {ms // 1000}.{ms % 1000:03d} seconds\n"


class Usage(unittest.TestCase):
    def test_wrong_command_lines_print_the_usage_at_once(self):
        for args in ([], ["10.0.0.1", "1A", "1"], ["10.0.0.1", "1A", "1", "f", "extra"],
                     ["-x", "10.0.0.1", "1A", "1", "f"], ["-d"],
                     ["-l", "-v"]):
            with self.subTest(args=args):
                result = harness.run("tsrecord", args, timeout=10)
                self.assertFalse(result.paused_in_die)
                harness.assert_usage(self, result, "tsrecord", USAGE_REST)

    def test_refusals_before_connecting(self):
        # Nothing listens at the address: had it tried to connect, it would say so.
        address = harness.unused_address()
        cases = [
            (["A" * 17, "1", "f"], f"span names have at most 16 characters, not '{'A' * 17}'. Aborting\n"),
            (["-d", "0", address, "1A", "1", "f"], "-d takes a number of seconds from 1 on, not 0. Aborting\n"),
            (["-d", "-3", address, "1A", "1", "f"], "-d takes a number of seconds from 1 on, not -3. Aborting\n"),
            (["1A", "1", "-"], "tsrecord writes to a file, not to standard output ('-'). Aborting\n"),
        ]
        for args, message in cases:
            if args[0] != "-d":
                args = [address] + args
            with self.subTest(args=args):
                result = harness.run("tsrecord", args)
                self.assertEqual(result.status, harness.USAGE_EXIT, result)
                self.assertFalse(result.paused_in_die)
                self.assertEqual(result.err, message)
                self.assertEqual(result.stdout, b"")


class Recording(harness.TempDirTest):
    def played_file(self, size, name="played.al"):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(bytes((i * 7 + i // 300) % 256 for i in range(size)))
        return path

    def start(self, args):
        rec = harness.Running("tsrecord", args)
        self.addCleanup(lambda: rec.proc.poll() is None and rec.proc.kill())
        self.assertTrue(rec.wait_for_stderr(STARTED), rec.stderr_so_far())
        return rec

    def play(self, sim, span, ts, path):
        player = harness.run("tsinject", ["-l", sim.address, span, ts, path], timeout=60)
        self.assertEqual(player.status, 0, player)

    def recorded(self, path):
        with open(path, "rb") as f:
            return f.read()

    def check_wav(self, path, octets):
        """sox reads the file as one channel of A-law at 8000 Hz holding `octets`."""
        self.assertEqual(harness.soxi(path), {"channels": "1", "rate": "8000",
                                      "encoding": "8-bit A-law", "samples": len(octets)})
        self.assertEqual(harness.sox_octets(path), octets)

    def test_what_is_played_is_recorded_octet_for_octet(self):
        # On the simulated line a timeslot carries nothing until something plays on it,
        # so a recording started first begins with the first octet played; -d stops it
        # after exactly the octets played.
        cases = [  # line speed, seconds, file name, span and timeslot played, crosslink
            (None, 1, "line_pace.al", ("1A", "3"), None),
            (None, 1, "line_pace.wav", ("1A", "3"), None),
            ("50", 3, "fast.al", ("1A", "3"), None),
            ("50", 3, "fast.WAV", ("1A", "3"), None),
            ("20", 2, "crossed.wav", ("1A", "1"), ["1A", "1", "1A", "3"]),
        ]
        for speed, seconds, name, played_on, link in cases:
            with self.subTest(name=name), \
                    Vexasim(*(["--line-speed", speed] if speed else [])) as sim:
                if link:
                    crosslink = harness.Running("crosslink", [sim.address] + link)
                    self.addCleanup(lambda: crosslink.proc.poll() is None and crosslink.proc.kill())
                    self.assertTrue(crosslink.wait_for_stderr("press ^C"), crosslink.stderr_so_far())
                out = self.path(name)
                rec = self.start(["-d", seconds, sim.address, "1A", "3", out])
                played = self.played_file(seconds * 8000)
                self.play(sim, *played_on, played)
                result = rec.finish(timeout=30)
                self.assertEqual(result.status, 0, result)
                self.assertEqual(result.out, summary(out, seconds * 8000))
                with open(played, "rb") as f:
                    data = f.read()
                if name.lower().endswith(".wav"):
                    self.check_wav(out, data)
                    self.assertEqual(self.recorded(out)[WAV_HEADER:], data)
                else:
                    self.assertEqual(self.recorded(out), data)
                if link:
                    crosslink.interrupt()
                    crosslink.finish()

    def test_the_commands_with_and_without_l1_set_up(self):
        with Vexasim("--line-speed", "20") as sim:
            for options, first in (([], [SET_1A]), (["-l"], [])):
                with self.subTest(options=options):
                    rec = self.start(options + ["-v", "-d", "1", sim.address, "1A", "7",
                                                self.path("f.al")])
                    self.play(sim, "1A", "7", self.played_file(8000))
                    result = rec.finish()
                    self.assertEqual(result.status, 0, result)
                    sent = after_connect(result)
                    self.assertEqual(sent[:len(first)], first)
                    self.assertEqual(len(sent), len(first) + 3, sent)
                    self.assertRegex(sent[-3], recorder_command("1A", 7))
                    self.assertRegex(sent[-2], r"^<delete id='[^']+'/>$")
                    self.assertEqual(sent[-1], "<bye/>")

    def test_ctrl_c_leaves_a_whole_file(self):
        # The WAV file is read while it grows (its sizes say "unknown"), and once ^C
        # has ended the recording its sizes are those of the octets received.
        for name in ("stopped.wav", "stopped.al"):
            with self.subTest(name=name), Vexasim("--line-speed", "20") as sim:
                out = self.path(name)
                rec = self.start([sim.address, "1A", "7", out])
                played = self.played_file(12345)
                self.play(sim, "1A", "7", played)
                with open(played, "rb") as f:
                    data = f.read()
                header = WAV_HEADER if name.endswith(".wav") else 0
                while len(self.recorded(out)) < header + len(data) and rec.proc.poll() is None:
                    rec.wait_for_stderr("never printed", timeout=0.1)
                if header:
                    self.assertEqual(harness.sox_octets(out), data)   # while it is written
                rec.interrupt()
                result = rec.finish()
                if not harness.UNDER_WINE:
                    self.assertEqual(result.status, -signal.SIGINT, result)
                self.assertFalse(result.paused_in_die, result)
                self.assertEqual(result.out, summary(out, len(data)))
                if header:
                    self.check_wav(out, data)
                self.assertEqual(self.recorded(out)[header:], data)

    def test_the_unit_ending_a_connection_leaves_a_whole_file(self):
        # The recorder's job deleted by another client closes its data connection; a
        # control connection closed under it ends the recording too. Either way the file
        # holds what was recorded, and the program ends with a failure status.
        cases = [  # vexasim's options, how the recording ends, message
            ([], "delete", "the VEXA closed the recorder's data connection. Aborting\n"),
            (["--fault", "hangup 2500"], "hangup", "lost the control connection to the VEXA. Aborting\n"),
        ]
        for options, ending, message in cases:
            with self.subTest(ending=ending), Vexasim("--line-speed", "20", *options) as sim:
                out = self.path(ending + ".wav")
                rec = self.start(["-v", "-l", sim.address, "1A", "7", out])
                played = self.played_file(4000)
                self.play(sim, "1A", "7", played)
                with open(played, "rb") as f:
                    data = f.read()
                while len(self.recorded(out)) < WAV_HEADER + len(data) and rec.proc.poll() is None:
                    rec.wait_for_stderr("never printed", timeout=0.1)
                if ending == "delete":
                    job = re.search(r"VEXA response: <job id='([^']+)'", rec.stderr_so_far().decode()).group(1)
                    with Client(sim.address) as c:
                        c.command(f"<delete id='{job}'/>")
                result = rec.finish()
                self.assertEqual(result.status, harness.USAGE_EXIT, result)
                self.assertFalse(result.paused_in_die, result)
                self.assertTrue(result.err.endswith(message), result)
                self.assertEqual(result.out, summary(out, len(data)))
                self.check_wav(out, data)

    def test_refusals_after_connecting(self):
        cases = [
            (["1A", "32", "f.al"], "valid timeslots are 1--31, not 32. Aborting\n"),
            (["1A", "0", "f.al"], "valid timeslots are 1--31, not 0. Aborting\n"),
            (["1A", "7", "no_folder/f.wav"], "unable to create {}, aborting\n"),
        ]
        with Vexasim() as sim:
            for args, message in cases:
                with self.subTest(args=args):
                    path = self.path(args[2])
                    result = harness.run("tsrecord", ["-v", sim.address] + args[:2] + [path])
                    self.assertEqual(result.status, harness.USAGE_EXIT, result)
                    self.assertFalse(result.paused_in_die)
                    self.assertTrue(result.err.endswith(message.format(path)), result)
                    self.assertEqual(after_connect(result), [SET_1A])
                    self.assertFalse(os.path.exists(self.path("f.al")))

    def test_a_recorder_the_unit_refuses_ends_through_die(self):
        with Vexasim() as sim:
            result = harness.run("tsrecord", [sim.address, "9Z", "7", self.path("f.al")])
        self.assertTrue(result.paused_in_die, result)
        self.assertTrue(result.err.endswith(
            "unable to start a recorder on the VEXA. Use -v to see more details.\n" + PAUSE), result)

    @unittest.skipIf(harness.UNDER_WINE, "the system-call shim is a Linux library")
    def test_a_failed_write_leaves_a_whole_file(self):
        # The first write of the octets succeeds, the next one fails: the file holds the
        # octets of the first, its WAV header fixed to them.
        for name, failing in (("full.wav", "writev:3"), ("full.al", "writev:2")):
            with self.subTest(name=name), Vexasim("--line-speed", "20") as sim:
                out = self.path(name)
                rec = harness.Running("tsrecord", ["-d", "2", sim.address, "1A", "7", out],
                                      env=harness.shim_environment({"VEXA_FAIL": failing}))
                self.addCleanup(lambda: rec.proc.poll() is None and rec.proc.kill())
                self.assertTrue(rec.wait_for_stderr(STARTED), rec.stderr_so_far())
                played = self.played_file(16000)
                self.play(sim, "1A", "7", played)
                result = rec.finish()
                self.assertTrue(result.paused_in_die, result)
                self.assertTrue(result.err.endswith(
                    "Unable to write to the given file. (Is it writeable?)\n" + PAUSE), result)
                header = WAV_HEADER if name.endswith(".wav") else 0
                kept = self.recorded(out)[header:]
                with open(played, "rb") as f:
                    data = f.read()
                self.assertGreater(len(kept), 0)
                self.assertLess(len(kept), len(data))
                self.assertEqual(kept, data[:len(kept)])
                self.assertEqual(result.out, summary(out, len(kept)))
                if header:
                    self.check_wav(out, kept)


if __name__ == "__main__":
    unittest.main()
