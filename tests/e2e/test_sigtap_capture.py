# SPDX-License-Identifier: BSD-2-Clause
"""sigtap end to end against the simulated unit (and a scripted one where the unit
must misbehave): the commands it sends and what it captures, read back by tshark."""

import time
import unittest

import harness
from scripted_peer import ScriptedPeer, Step, connect_steps
from sigtap_e2e import (BOARD, CONNECT, MTP2, MTP2_PREFS, PAUSE, SET2, SET3, commands_sent,
                        constant_port, packet_count, run_capture)
from vexasim import Vexasim


class CommandSequence(harness.TempDirTest):
    def run_against_sim(self, profile, opts, rest):
        with Vexasim("--profile", profile) as sim:
            return run_capture(sim, ["-v", "-s", "-n", "packets:1"] + opts, rest, self.dir)

    def test_sequences(self):
        cases = [
            ("vexa2.1", [], ["1A", "2A", "16", "f"],
             [BOARD, BOARD, SET2.format("1A"), SET2.format("2A"),
              MTP2.format(0, "1A", 16), MTP2.format(1, "2A", 16)]),
            ("vexa2.1", ["-m"], ["2B", "1A", "16", "2B", "17", "f"],
             [BOARD, BOARD, SET3.format("1A"), SET3.format("2B"),
              MTP2.format(0, "2B", 16), MTP2.format(1, "1A", 16), MTP2.format(2, "2B", 17)]),
            ("vexa2.1", ["-l"], ["1A", "16", "f"], [BOARD, MTP2.format(0, "1A", 16)]),
            ("vexa2.1", ["-p", "lapd"], ["1A", "1-3", "f"],
             [BOARD, BOARD, SET2.format("1A"),
              "<new><lapd_monitor  ip_addr='127.0.0.1' ip_port='P' tag='0'><pcm_source "
              "span='1A' timeslot='1' bandwidth='64' first_bit='0' /></lapd_monitor></new>"]),
            ("vexa2.1", ["-p", "raw", "-l"], ["1A", "5-7", "f"],
             [BOARD, "<new><raw_monitor ip_addr='127.0.0.1' ip_port='P' tag='0'>"
                     "<pcm_source span='1A' timeslot='5'/></raw_monitor></new>"]),
            ("orla3.0", ["-m", "-p", "aal5", "-a", "0:5"], ["sdh1:hop1_1", "f"],
             [BOARD, BOARD, "<enable name='sdh1'><attribute name='payload' value='ATM'/></enable>",
              "<new><atm_aal5_monitor ip_addr='127.0.0.1' ip_port='P' tag='0' vpi='0' vci='5'>"
              "<sdh_source name='sdh1:hop1_1'/></atm_aal5_monitor></new>"]),
            ("orla3.0", ["-p", "aal2", "-a", "1:7"], ["pcm55", "1-2", "f"],
             [BOARD, BOARD, "<enable name='pcm55'></enable>",
              "<new><atm_aal2_monitor ip_addr='127.0.0.1' ip_port='P' tag='0' vpi='1' vci='7'>"
              "<pcm_source span='pcm55' timeslot='1'/><pcm_source span='pcm55' timeslot='2'/>"
              "</atm_aal2_monitor></new>"]),
        ]
        for profile, opts, rest, expected in cases:
            with self.subTest(opts=opts, rest=rest):
                result = self.run_against_sim(profile, opts, rest)
                self.assertEqual(result.status, 0, result)
                self.assertEqual(commands_sent(result.err), CONNECT + expected)
                warnings = result.err.count("Warning: ignoring -m switch on optical hardware.\n")
                self.assertEqual(warnings, 1 if profile == "orla3.0" and "-m" in opts else 0)
                self.assertEqual(packet_count(self.path("f"), MTP2_PREFS), 1)

    def test_electrical_prefix_on_every_source(self):
        with Vexasim() as sim:
            result = harness.run("sigtap", ["-v", sim.address, "pcm55", "16", "f"], cwd=self.dir)
        self.assertIn(SET2.format("pcm55"), commands_sent(result.err))
        self.assertTrue(result.err.endswith(
            "Setting up L1 failed. (-v switch gives more information)\n" + PAUSE), result)

    def test_sorted_sources_then_job_zero_then_accept(self):
        """Sources go out in byte order; the second job waits for the data connection,
        which this unit never opens."""
        board = ("<state><resource name='board'><attribute name='architecture' "
                 "value='vexa2.1'/></resource></state>")
        steps = connect_steps(job_id="ctrl1") + [Step(board), Step(board)] + \
            [Step("<ok/>")] * 3 + [Step("<job id='m2mo0' owner='ctrl1'/>")]
        with ScriptedPeer(steps) as peer:
            start = time.monotonic()
            result = harness.run("sigtap", [peer.address, "2A", "1A", "10A", "16", "f"],
                                 cwd=self.dir)
            waited = time.monotonic() - start
        sent = [constant_port(body) for _, body in peer.commands]
        self.assertEqual(sent[3:9], [BOARD, BOARD, SET2.format("10A"), SET2.format("1A"),
                                     SET2.format("2A"), MTP2.format(0, "2A", 16)])
        self.assertEqual(len(sent), 9, "no second job before the data connection")
        self.assertTrue(result.err.endswith(
            "unable to accept socket, timed out (is this host firewalled?)\n" + PAUSE), result)
        self.assertGreater(waited, 1.9)


class Conversions(harness.TempDirTest):
    def test_each_protocol_read_by_tshark(self):
        cases = [
            ("vexa2.1", ["-f", "fisu=no"], ["1A", "2A", "16"], 140, MTP2_PREFS,
             "isup.message_type"),
            ("vexa2.1", ["-c", "-f", "fisu=no"], ["1A", "16"], 140, MTP2_PREFS,
             "isup.message_type"),
            ("vexa2.1", ["-p", "lapd"], ["1A", "1B", "16"], 203, [], "q931.message_type"),
            ("vexa2.1", ["-p", "lapd", "-c"], ["1A", "16"], 203, [], "q931.message_type"),
            ("vexa2.1", ["-p", "aal2", "-a", "0:7"], ["1A", "1-15,17-31"], 244, [], None),
            ("vexa2.1", ["-p", "aal0"], ["1A", "1-15,17-31"], 0, [], None),
            ("vexa2.1", ["-p", "raw"], ["2C", "5"], 147, [], None),
            ("orla3.0", ["-p", "aal5", "-a", "0:5"], ["sdh1:hop1_1"], 123, [], None),
            ("orla3.0", ["-p", "aal5", "-a", "0:5", "-c"], ["sdh1:hop1_1"], 123, [], None),
        ]
        for profile, opts, channels, link_type, prefs, decoded in cases:
            with self.subTest(opts=opts, channels=channels):
                out = self.path("cap")
                # Slow enough that the second job starts well before the 400th unit, also
                # under Wine, where each command takes longer.
                with Vexasim("--profile", profile, "--rate", "500") as sim:
                    result = harness.run("sigtap", ["-s", "-n", "packets:400"] + opts +
                                         [sim.address] + channels + [out])
                self.assertEqual(result.status, 0, result)
                rows = harness.tshark_fields(out, ["frame.interface_id", "frame.len"], prefs)
                self.assertEqual(len(rows), 400)
                malformed = harness.tshark_fields(out, ["frame.number"],
                                                  prefs + ["-Y", "_ws.malformed"])
                if link_type in (140, 203):
                    self.assertEqual(malformed, [])
                if decoded:
                    types = harness.tshark_fields(out, [decoded], prefs + ["-Y", decoded])
                    self.assertGreater(len(types), 0, f"no {decoded} in the capture")
                if "-c" not in opts and len(channels) == 3:   # two spans: interfaces 0 and 1
                    self.assertEqual({r[0] for r in rows}, {"0", "1"})


if __name__ == "__main__":
    unittest.main()
