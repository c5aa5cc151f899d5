"""vexa-extcap run by tshark, as Wireshark runs it: the interface list, and a
refused set-up or refused dialog values in tshark's error output."""

import time
import unittest

import harness
from extcap_e2e import ScratchWireshark, capture_args
from vexasim import Vexasim


class Wireshark(ScratchWireshark):
    def test_interface_listed(self):
        done = self.tshark(["-D"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegex(done.stdout.decode(), r"(?m)^\d+\. vexa \(Vexa unit\)$")

    def test_refused_setup_in_tshark_error_output(self):
        fault = "answer-match mtp2_monitor => <error>no such timeslot</error>"
        with Vexasim("--fault", fault) as sim:
            start = time.monotonic()
            done = self.tshark(capture_args(sim.address, "1A 16"))
            took = time.monotonic() - start
        err = done.stderr.decode()
        self.assertIn("VEXA response: <error>no such timeslot</error>\n"
                      "Setting up MTP2 monitoring failed.", err)
        self.assertNotIn("VEXA response: <ok/>", err)
        self.assertNotIn(harness.PAUSE, err)
        self.assertLess(took, 20)

    def test_dialog_refusal_in_tshark_error_output(self):
        done = self.tshark(capture_args(harness.unused_address(), "1A 32"))
        self.assertIn("Timeslot outside expected range 1..31. Abort.", done.stderr.decode())


if __name__ == "__main__":
    unittest.main()
