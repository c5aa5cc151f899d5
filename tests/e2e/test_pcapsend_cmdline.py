# SPDX-License-Identifier: BSD-2-Clause
"""pcapsend and pcapfeed end to end: the usage texts, and every way the run ends before
the first frame is sent, in the order connect, job, accept, open the capture."""

import re
import socket
import unittest

import harness
from replay_e2e import PAUSE, ConnectingUnit, msu, run_replay, write_pcapng
from vexasim import Vexasim

PROGRAMS = ("pcapsend", "pcapfeed")


def usage_text(program):
    return (f"{program} [-vf] <VEXA-IP> <pcap-filename> <span> <timeslot>\n\n"
            "Transmit SS7 packets on the specified timeslot.\n\n"
            "-v: print the API commands and responses (verbose)\n"
            "-f: assume the PCap file doesn't include the FCS (CRC)\n"
            "-t: send each MSU when the capture's timestamps say, from the first one sent\n"
            "-x FACTOR: with -t, the capture's gaps divided by FACTOR (2 is twice as fast)\n"
            "-r RATE: send RATE MSUs a second instead of the capture's timing\n"
            "-L COUNT: send the selection COUNT times (0: until interrupted)\n"
            "-i FIRST-LAST: send only the packets numbered FIRST to LAST (from 1, as\n"
            "    Wireshark numbers them; either may be left out)\n"
            "with -t, -x, -r, -L or -i a line on the error stream ends the replay: the MSUs\n"
            "    sent, the units skipped by kind, the time taken and the rate\n"
            "<VEXA-IP> is the VEXA's IP address or hostname\n"
            "<pcap-filename> is the name of a PCAP-NG file with SS7 packets\n"
            "<span> is the E1/T1 interface, e.g. '1A'\n"
            "<timeslot> is the timeslot, 1--31\n"
            "Typical use:\n"
            f"./{program} 172.16.1.10 isup.pcap 1A 16\n"
            f"./{program} -t -x 2 -L 0 172.16.1.10 isup.pcap 1A 16\n")


class Usage(unittest.TestCase):
    def test_wrong_command_lines(self):
        for program in PROGRAMS:
            for args in ([], ["127.0.0.1", "f", "1A"], ["127.0.0.1", "f", "1A", "16", "x"],
                         ["-x", "127.0.0.1", "f", "1A", "16"], ["-", "127.0.0.1", "f", "1A", "16"],
                         ["-v", "-f"]):
                with self.subTest(program=program, args=args):
                    result = harness.run(program, args)
                    self.assertEqual(result.status, harness.USAGE_EXIT, result)
                    self.assertEqual(result.stdout, b"")
                    first = re.match(rf"^{program}: \S+ build_hostname: (\S+)\n\n", result.err)
                    self.assertIsNotNone(first, result)
                    self.assertEqual(first.group(1), socket.gethostname())
                    self.assertEqual(result.err[first.end():], usage_text(program))


class EarlyEnds(harness.TempDirTest):
    def check_die(self, result, message):
        self.assertTrue(result.paused_in_die, result)
        self.assertTrue(result.err.endswith(message + "\n" + PAUSE), result)

    def test_unit_unreachable(self):
        result = harness.run("pcapsend", [harness.unused_address(), "f", "1A", "16"])
        self.check_die(result, "Unable to connect to the VEXA. Giving up.")

    def test_refused_job_is_shown_with_v(self):
        with ConnectingUnit(job_answer="<error>no such span</error>", connect=False) as unit:
            result = run_replay(unit, ["-v", "f", "9Z", "16"])
        self.check_die(result, "starting FR failed. (re-run with -v for more information)")
        self.assertIn("VEXA response: <error>no such span</error>\n", result.err)

    def test_timeslot_not_a_number_ends_after_the_connect(self):
        with ConnectingUnit(connect=False) as unit:
            result = run_replay(unit, ["f", "1A", "16x"])
        self.check_die(result, "attempted to convert '16x' to an integer\n"
                               "can't convert value to an integer")
        self.assertEqual(len(unit.commands()), 3, "the connect, and no job")

    def test_the_capture_is_opened_only_after_the_unit_connected(self):
        """A missing capture is reported once the unit has connected back; when the
        unit never connects, the accept times out and the file is never looked at."""
        cases = [(True, "unable to open the given .pcap file"),
                 (False, "unable to accept socket, timed out (is this host firewalled?)")]
        for connects, message in cases:
            with self.subTest(connects=connects):
                with ConnectingUnit(connect=connects) as unit:
                    result = run_replay(unit, [self.path("missing.pcapng"), "1A", "16"])
                self.check_die(result, message)
                self.assertEqual(unit.connected.is_set(), connects)
                self.assertIn("<fr_layer ", unit.commands()[-1])

    def test_command_sequence_against_the_simulator(self):
        write_pcapng(self.path("c"), 140, [msu(20) + b"\0\0"])
        with Vexasim() as sim:
            result = harness.run("pcapfeed", ["-v", sim.address, self.path("c"), "2B", "7"])
        self.assertEqual(result.status, 0, result)
        self.assertEqual(
            [re.sub(r"ip_port='\d+'", "ip_port='P'", c) for c in harness.commands_sent(result.err)],
            ["<nop/>", "<query><job id='self'/></query>", "<query><job id='ctrl1'/></query>",
             "<new><fr_layer ip_addr='127.0.0.1' ip_port='P'><pcm_source span='2B' timeslot='7'/>"
             "<pcm_sink span='2B' timeslot='7'/></fr_layer></new>"])
        self.assertTrue(result.err.endswith("Found link type 140 in capture file\n"
                                            "packet bytes replayed: 20. "
                                            "Sleeping to drain buffers.\n"), result)


if __name__ == "__main__":
    unittest.main()
