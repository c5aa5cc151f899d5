# SPDX-License-Identifier: BSD-2-Clause
"""Wireshark's capture filter: its check before the capture answered as Wireshark reads
it (nothing for a filter taken, one line saying why for any other), and a capture
through tshark with "not fisu", which the unit honours by dropping MTP-2 FISUs."""

import re
import unittest

import harness
from extcap_e2e import ScratchWireshark, capture_args
from vexasim import Vexasim

EXTCAP = "vexa-extcap"
WHY = ('vexa-extcap takes only the capture filter "not fisu" (the unit drops MTP-2 FISUs): '
       "use a display filter for anything else\n")


class Check(harness.TempDirTest):
    def test_wiresharks_check_of_a_filter(self):
        cases = [
            # the filter, the answer
            ("not fisu", ""),
            ("  not \t fisu  ", ""),
            ("", ""),
            ("   ", ""),
            ("tcp", WHY),
            ("fisu", WHY),
            ("not lssu", WHY),
            ("not fisu and tcp", WHY),
            ("NOT FISU", WHY),
            ("not fisux", WHY),
            ("x" * 30000, WHY),  # within the 32767 characters of a Windows command line
            ("{}\n", WHY),
        ]
        for interface in ("vexa", "vexa-lab1"):
            for text, answer in cases:
                with self.subTest(interface=interface, filter=text[:20]):
                    # as Wireshark asks it
                    done = harness.run(EXTCAP, ["--extcap-capture-filter", text,
                                                "--extcap-interface", interface])
                    self.assertEqual((done.status, done.out, done.err), (0, answer, ""))
                    self.assertLessEqual(done.out.count("\n"), 1)


class Wireshark(ScratchWireshark):
    def test_not_fisu_has_the_unit_drop_fisus(self):
        cases = [
            # capture filter, FISUs in the capture
            (None, True),
            ("not fisu", False),
        ]
        for capture_filter, fisus in cases:
            with self.subTest(capture_filter=capture_filter), Vexasim("-v") as sim:
                args = capture_args(sim.address, "1A 16", packets=40)
                if capture_filter:
                    args += ["-f", capture_filter]
                done = self.tshark(args)
                sent = re.findall(r"^vexasim: ctrl1 <- (<new><mtp2_monitor.*)$", sim.stderr(),
                                  re.M)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertNotIn(b"Error by extcap pipe", done.stderr)
                rows = harness.tshark_fields(self.path("out.pcapng"), ["mtp2.li"])
                self.assertEqual(len(rows), 40)
                self.assertEqual(any(row[0] == "0" for row in rows), fisus, rows)
                self.assertEqual(len(sent), 1, sim.stderr())
                self.assertEqual("fisu='no'" in sent[0], not fisus, sent)

    def test_a_filter_refused_fails_the_capture_at_its_start(self):
        address = harness.unused_address()
        cases = [
            ("tcp", [], 'Capture filter "tcp" refused: ' + WHY.rstrip("\n") + ". Abort."),
            ("not fisu", [("protocol", "lapd")],
             'The capture filter "not fisu" is for MTP-2 captures only. Abort.'),
        ]
        for capture_filter, extra, message in cases:
            with self.subTest(capture_filter=capture_filter):
                done = self.tshark(capture_args(address, "1A 16", extra) + ["-f", capture_filter])
                self.assertIn(message, done.stderr.decode())
                self.assertNotIn("no connection", done.stderr.decode())


if __name__ == "__main__":
    unittest.main()
