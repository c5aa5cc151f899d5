# SPDX-License-Identifier: BSD-2-Clause
"""sigtap end to end: every way a capture ends, and the signalling-event lines."""

import os
import signal
import unittest

import harness
from sigtap_e2e import (MTP2_PREFS, PAUSE, TIMESTAMP, commands_sent, libpcap_packets,
                        packet_count, run_capture, sigtap_args)
from torture_e2e import records_received
from vexasim import Vexasim


class Endings(harness.TempDirTest):
    def check_die(self, result, message):
        self.assertTrue(result.paused_in_die, result)
        self.assertTrue(result.err.endswith(message + PAUSE), result)

    def test_no_data_connection(self):
        for option in (["--refuse-data"], ["--data-from", "127.0.0.1"]):
            with self.subTest(option=option):
                with Vexasim(*option) as sim:
                    result = run_capture(sim, ["-v"], ["1A", "2A", "16", "f"], self.dir)
                self.check_die(result, "unable to accept socket, timed out "
                                       "(is this host firewalled?)\n")
                self.assertEqual(sum("<new>" in c for c in commands_sent(result.err)), 1)

    def test_unit_closes_the_data_connection(self):
        """Every packet received before the stop is in the file; Ctrl-C ends die's pause
        at once, as it always has."""
        with Vexasim("--rate", "1000", "--fault", "data-close-after 25") as sim:
            result = run_capture(sim, [], ["1A", "2A", "16", "f"], self.dir)
        self.check_die(result, "Signal unit socket from VEXA unexpectedly closed\n\n")
        self.assertFalse(result.timed_out, result)
        if not harness.UNDER_WINE:
            self.assertEqual(result.status, -signal.SIGINT, result)
        self.assertEqual(packet_count(self.path("f_00001"), MTP2_PREFS), 25)

    @unittest.skipIf(harness.UNDER_WINE, "Wine's console events are not signals")
    def test_interrupted_while_waiting_for_the_pipes_reader(self):
        """Nothing is held while the named pipe has no reader: Ctrl-C ends the wait at
        once, and the program by the signal."""
        with Vexasim("--rate", "100") as sim:
            run = harness.Running("sigtap", sigtap_args(sim, [], ["1A", "16",
                                                                  "\\\\.\\pipe\\unread"]),
                                  cwd=self.dir)
            self.assertTrue(run.wait_for_stderr("saving capture to a windows named pipe\n"),
                            run.stderr_so_far())
            run.interrupt()
            result = run.finish(timeout=10)
        self.assertFalse(result.timed_out, result)
        self.assertEqual(result.status, -signal.SIGINT, result)
        self.assertFalse(result.paused_in_die, result)

    def test_control_connection_lost_during_capture(self):
        with Vexasim("--rate", "100", "--fault", "hangup 1500") as sim:
            result = run_capture(sim, [], ["1A", "16", "f"], self.dir)
        self.check_die(result, "internal error---select() returned error\n")
        self.assertGreater(packet_count(self.path("f_00001"), MTP2_PREFS), 20)

    def test_refused_job_after_an_earlier_one(self):
        with Vexasim("--fault", "answer-match tag='1' => <error>no such timeslot</error>") as sim:
            result = run_capture(sim, ["-v"], ["1A", "2A", "16", "f"], self.dir)
        self.check_die(result, "Setting up MTP2 monitoring failed. (-v gives more information)\n")
        # The first job is left running: nothing is deleted, no goodbye is said.
        sent = commands_sent(result.err)
        self.assertEqual(sum("<new>" in c for c in sent), 2)
        self.assertFalse([c for c in sent if c.startswith(("<delete", "<bye"))])

    def test_file_cannot_be_created(self):
        with Vexasim() as sim:
            result = run_capture(sim, ["-s"], ["1A", "16", "missing/dir/f"], self.dir)
        self.assertEqual(result.status, harness.USAGE_EXIT)
        self.assertFalse(result.paused_in_die)
        self.assertTrue(result.err.endswith(
            "unable to open missing/dir/f for writing. Aborting.\n"), result)

    @unittest.skipIf(harness.UNDER_WINE, "the system-call shim is a Linux library")
    def test_interrupted_in_a_flood_with_every_packet_received(self):
        """Ctrl-C or a termination request while the unit floods the capture (sigtap
        never waits): every unit received, up to the one whose receive the request
        interrupts, is in the file, which readers read to its end; the program ends by
        the signal, as the shell expects."""
        for number in (signal.SIGINT, signal.SIGTERM):
            for options in ([], ["-c"]):
                with self.subTest(signal=number, options=options), \
                        Vexasim("--flood", "1000000") as sim:
                    work = self.path(f"run{int(number)}{len(options)}")
                    received = os.path.join(work, "received")
                    os.makedirs(received)
                    env = harness.shim_environment({"VEXA_RECV_LOG": received,
                                                    "VEXA_SIGNAL_AFTER": f"300000:{int(number)}"})
                    result = harness.Running("sigtap", sigtap_args(sim, options, ["1A", "16", "f"]),
                                             cwd=work, env=env).finish(timeout=60)
                    self.assertEqual(result.status, -number, result)
                    self.assertFalse(result.paused_in_die, result)
                    self.assertIn("torture: signal", result.err)
                    path = os.path.join(work, "f_00001")
                    expected = records_received(received)
                    self.assertGreater(expected, 1000)
                    self.assertEqual(packet_count(path, MTP2_PREFS), expected)
                    self.assertEqual(libpcap_packets(path), expected)

    def test_write_failure(self):
        with Vexasim() as sim:
            result = run_capture(sim, ["-s"], ["1A", "16", "/dev/full"], self.dir)
        self.check_die(result, "fwrite failed. (Is the output file writeable?)\n")

    def test_long_sdh_path_on_electrical_ports(self):
        """"pcm" and the path would not fit the resource name: refused before any layer-1
        command, instead of stopping on an assertion."""
        path = "sdh1:hop1_1_abcdefgh"
        with Vexasim() as sim:
            result = run_capture(sim, ["-v", "-p", "aal5", "-a", "0:5"], [path, "f"], self.dir)
        self.check_die(result, f"Span name {path} is longer than 16 characters. Abort.\n")
        self.assertFalse([c for c in commands_sent(result.err) if c.startswith(("<set", "<new"))])

    def test_refused_before_anything_is_sent(self):
        cases = [
            (["sdh1:hop1_1", "f"], "MTP2 monitoring needs E1/T1 timeslots; an SDH path has "
                                   "none. Abort.\n"),
            (["-p", "lapd", "sdh1:hop1_1", "f"], "LAPD monitoring needs an E1/T1 timeslot; "
                                                 "an SDH path has none. Abort.\n"),
            ([w for i in range(129) for w in (f"{i}A", "1")] + ["f"],
             "More than 128 different spans or SDH paths given. Abort.\n"),
            # One character more than an interface name may have.
            (["-p", "aal5", "sdh1:hop1_1_" + "x" * 20, "f"], "interface name is too long\n"),
        ]
        # Nothing listens on 127.0.0.1 port 2089: a program that tried to connect would
        # end with "Unable to connect to the VEXA. Giving up." instead.
        for args, message in cases:
            with self.subTest(args=args[:3]):
                opts = args[:2] if args[0] == "-p" else []
                rest = args[len(opts):]
                result = harness.run("sigtap", opts + ["127.0.0.1"] + rest, cwd=self.dir)
                self.check_die(result, message)
                self.assertEqual(os.listdir(self.dir), [], "no file is created")


class Events(harness.TempDirTest):
    def test_signalling_state_line(self):
        with Vexasim() as sim:
            run = harness.Running("sigtap", [sim.address, "1A", "16", "f"], cwd=self.dir)
            run.wait_for_stderr("changed state to", 10)
            run.interrupt()
            result = run.finish()
        self.assertRegex(result.err, TIMESTAMP +
                         r"signalling job m2mo\d+ changed state to 'in_service'\n")

    def test_sdh_messages_silent_and_others_printed(self):
        faults = ["--fault", "event-every 200 <event><sdh_message name='sdh1' state='LOS'/></event>",
                  "--fault", "event-every 300 <event><alarm name='pcm1A' value='AIS'/></event>"]
        with Vexasim("--rate", "10", *faults) as sim:
            run = harness.Running("sigtap", ["-l", sim.address, "1A", "16", "f"], cwd=self.dir)
            self.assertTrue(run.wait_for_stderr("alarm: name=pcm1A value=AIS \n", 10))
            run.interrupt()
            result = run.finish()
        self.assertNotIn("sdh", result.err)
        self.assertRegex(result.err, TIMESTAMP + r"event: alarm: name=pcm1A value=AIS \n")


if __name__ == "__main__":
    unittest.main()
