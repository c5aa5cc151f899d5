"""vexa-extcap's answers to Wireshark's questions, and the capture dialog's values
it refuses before it connects, each with its message and no pause."""

import unittest

import harness

EXTCAP = "vexa-extcap"


class Announcements(harness.TempDirTest):
    def test_interfaces_dlts_and_config(self):
        interfaces = harness.run(EXTCAP, ["--extcap-interfaces", "--extcap-version=4.0"])
        self.assertEqual(interfaces.status, 0, interfaces)
        self.assertRegex(interfaces.out, r"^extcap \{version=\S+\}\{help=man:vexa-extcap\(1\)\}\n"
                                         r"interface \{value=vexa\}\{display=Vexa unit\}\n$")
        dlts = harness.run(EXTCAP, ["--extcap-interface", "vexa", "--extcap-dlts"])
        self.assertEqual(dlts.out, "dlt {number=140}{name=MTP2}{display=Vexa unit signalling}\n")
        config = harness.run(EXTCAP, ["--extcap-interface", "vexa", "--extcap-config"])
        calls = [line.split("{call=")[1].split("}")[0]
                 for line in config.out.splitlines() if line.startswith("arg ")]
        self.assertEqual(calls, ["--unit", "--channels", "--protocol", "--atm", "--bandwidth",
                                 "--drop-fisu", "--esnf", "--skip-l1", "--monitor-20db"])
        protocols = [line.split("{value=")[1].split("}")[0]
                     for line in config.out.splitlines() if line.startswith("value {arg=2}")]
        self.assertEqual(protocols, ["mtp2", "lapd", "aal0", "aal2", "aal5", "raw"])

    def test_help_and_usage(self):
        helped = harness.run(EXTCAP, ["--help"])
        self.assertEqual(helped.status, 0)
        self.assertIn("MTP-2 packets are written without the unit's 2-byte FCS", helped.out)
        bare = harness.run(EXTCAP, [])
        self.assertEqual(bare.status, harness.USAGE_EXIT)
        self.assertEqual(bare.err, helped.out)


class RefusedDialog(harness.TempDirTest):
    def test_refusals(self):
        address = harness.unused_address()
        cases = [
            (["--unit", address], "No channels given (Channels in the capture options). Abort."),
            (["--channels", "1A 16"], "No unit address given (Unit address in the capture options). Abort."),
            (["--unit", address, "--channels", "   "], "No channels given (Channels in the capture options). Abort."),
            (["--unit", address, "--channels", "1A"], "No timeslots given. Abort."),
            (["--unit", address, "--channels", "1A 0"], "Timeslot outside expected range 1..31. Abort."),
            (["--unit", address, "--channels", "1A 1 1"], "Input 1A:1 was specified twice. Abort."),
            (["--unit", address, "--channels", "16"],
             "Must specify at least one E1/T1 or SDH interface, e.g. '1A'. Abort."),
            (["--unit", address, "--channels", "sdh1:hop1_1"],
             "MTP2 monitoring needs E1/T1 timeslots; an SDH path has none. Abort."),
            (["--unit", address, "--channels", "1A 16", "--protocol", "x25"],
             "Protocol must be one of mtp2, lapd, aal0, aal2, aal5, raw. Abort."),
            (["--unit", address, "--channels", "1A 16", "--atm", "5"],
             "ATM VPI:VCI must be two numbers, e.g. 0:5. Abort."),
            (["--unit", address, "--channels", "1A 16", "--bandwidth", "fast"],
             "MTP-2 bandwidth must be a number of kbit/s (64, 56 or 48). Abort."),
            (["--unit", address, "--channels", "1A 16", "--extcap-capture-filter", "tcp"],
             "Capture filters are not supported; use a display filter instead. Abort."),
            (["--unit", address, "--channels", "1A 16", "--colour", "red"],
             "vexa-extcap: unknown option --colour"),
            (["--unit", address, "--channels", "1A 16", "--atm"],
             "vexa-extcap: option needs a value: --atm"),
            (["--unit", address, "--channels", "1A 16"], "Unable to connect to the VEXA. Giving up."),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra):
                result = harness.run(EXTCAP, ["--capture", "--extcap-interface", "vexa",
                                              "--fifo", self.path("fifo")] + extra)
                self.assertEqual(result.status, harness.USAGE_EXIT, result)
                self.assertEqual(result.err, message + "\n")
                self.assertFalse(result.paused_in_die)

    def test_other_interface_and_missing_fifo(self):
        other = harness.run(EXTCAP, ["--capture", "--extcap-interface", "eth0",
                                     "--fifo", self.path("fifo")])
        self.assertEqual(other.err, "vexa-extcap: the only interface is vexa (--extcap-interface vexa)\n")
        no_fifo = harness.run(EXTCAP, ["--capture", "--extcap-interface", "vexa"])
        self.assertEqual(no_fifo.err, "vexa-extcap: --capture needs --fifo\n")


if __name__ == "__main__":
    unittest.main()
