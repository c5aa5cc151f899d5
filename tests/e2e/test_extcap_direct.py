"""vexa-extcap run directly, as Wireshark runs it, against the simulated unit: the
capture dialog's options as the commands the unit receives, and a termination
request that ends the capture with every packet written."""

import os
import re
import signal
import time
import unittest

import harness
from vexasim import Vexasim


class Direct(harness.TempDirTest):
    def capture_until_terminated(self, sim, dialog, out, size=2000):
        """Runs vexa-extcap into `out` (a plain file for the FIFO) until it holds `size`
        bytes, then asks it to end as Wireshark does; returns its Result. The file's
        first byte comes after the set-up."""
        extcap = harness.Running("vexa-extcap", ["--capture", "--extcap-interface", "vexa",
                                                 "--fifo", out, "--unit", sim.address] + dialog)
        deadline = time.monotonic() + 10
        while (not os.path.exists(out) or os.path.getsize(out) < size) \
                and time.monotonic() < deadline:
            time.sleep(0.05)
        extcap.proc.send_signal(signal.SIGTERM)
        return extcap.finish()

    def test_termination_request_ends_with_every_packet_written(self):
        out = self.path("direct.pcapng")
        with Vexasim("--rate", "200") as sim:
            result = self.capture_until_terminated(sim, ["--channels", "1A 2A 16"], out)
        self.assertEqual(result.status, 0, result)
        self.assertEqual(result.stderr, b"")
        rows = harness.tshark_fields(out, ["frame.interface_id", "frame.len"])
        self.assertGreater(len(rows), 20)
        self.assertEqual({row[0] for row in rows}, {"0", "1"})

    def test_dialog_options_reach_the_unit(self):
        set2 = ("<set name='pcm1A'><attribute name='status' value='enabled'/>"
                "<attribute name='tx_enabled' value='false'/></set>")
        set3 = set2.replace("</set>", "<attribute name='monitoring' value='true'/></set>")
        cases = [
            ([], "vexa2.1", [set2, "<new><mtp2_monitor  ip_addr='127.0.0.1' ip_port='P' tag='0'>"
                                   "<pcm_source span='1A' timeslot='16'/></mtp2_monitor></new>"]),
            (["--drop-fisu", "--esnf", "--bandwidth", "56", "--monitor-20db"], "vexa2.1",
             [set3, "<new><mtp2_monitor  fisu='no' esnf='yes' ip_addr='127.0.0.1' ip_port='P' "
                    "tag='0'><pcm_source span='1A' timeslot='16' bandwidth='56'/></mtp2_monitor>"
                    "</new>"]),
            (["--skip-l1", "--protocol", "raw"], "vexa2.1",
             ["<new><raw_monitor ip_addr='127.0.0.1' ip_port='P' tag='0'>"
              "<pcm_source span='1A' timeslot='16'/></raw_monitor></new>"]),
            (["--protocol", "aal5", "--atm", "0:5", "--channels", "sdh1:hop1_1"], "orla3.0",
             ["<enable name='sdh1'><attribute name='payload' value='ATM'/></enable>",
              "<new><atm_aal5_monitor ip_addr='127.0.0.1' ip_port='P' tag='0' vpi='0' vci='5'>"
              "<sdh_source name='sdh1:hop1_1'/></atm_aal5_monitor></new>"]),
        ]
        for number, (dialog, profile, expected) in enumerate(cases):
            with self.subTest(dialog=dialog), Vexasim("-v", "--profile", profile) as sim:
                channels = [] if "--channels" in dialog else ["--channels", "1A 16"]
                result = self.capture_until_terminated(sim, channels + dialog,
                                                       self.path(f"o{number}.pcapng"), size=1)
                self.assertEqual(result.status, 0, result)
                sent = re.findall(r"^vexasim: ctrl1 <- (.*)$", sim.stderr(), re.M)
                sent = [re.sub(r"ip_port='\d+'", "ip_port='P'", c) for c in sent]
                set_up = [c for c in sent if not c.startswith(("<nop/>", "<query>"))]
                self.assertEqual(set_up, expected, sim.stderr())



if __name__ == "__main__":
    unittest.main()
