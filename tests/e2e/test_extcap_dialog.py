# SPDX-License-Identifier: BSD-2-Clause
"""vexa-extcap's answers to Wireshark's questions, and the capture dialog's values
it refuses before it connects, each with its message and no pause."""

import re
import unittest

import harness

EXTCAP = "vexa-extcap"


HELP_PAGE = "file:///usr/share/doc/vexa-tools/vexa-extcap.html"


def config_args(text):
    """The arg lines of --extcap-config as {field: value} dictionaries, in order."""
    args = []
    for line in text.splitlines():
        if line.startswith("arg "):
            args.append(dict(re.findall(r"\{([a-z]+)=([^}]*)\}", line)))
    return args


def selector_values(text, number):
    return [line.split("{value=")[1].split("}")[0]
            for line in text.splitlines() if line.startswith(f"value {{arg={number}}}")]


class Announcements(harness.TempDirTest):
    def test_interfaces_dlts_and_config(self):
        interfaces = harness.run(EXTCAP, ["--extcap-interfaces", "--extcap-version=4.0"])
        self.assertEqual(interfaces.status, 0, interfaces)
        self.assertRegex(interfaces.out, r"^extcap \{version=\S+\}\{help=" + re.escape(HELP_PAGE)
                         + r"\}\ninterface \{value=vexa\}\{display=Vexa unit\}\n"
                         r"control \{number=0\}\{type=button\}\{role=logger\}[^\n]*\n"
                         r"control \{number=1\}\{type=button\}\{role=help\}[^\n]*\n$")
        dlts = harness.run(EXTCAP, ["--extcap-interface", "vexa", "--extcap-dlts"])
        self.assertEqual(dlts.out, "dlt {number=140}{name=MTP2}{display=Vexa unit signalling}\n")
        config = harness.run(EXTCAP, ["--extcap-interface", "vexa", "--extcap-config"])
        args = config_args(config.out)
        self.assertEqual([a["call"] for a in args],
                         ["--unit", "--channels", "--protocol", "--atm", "--bandwidth",
                          "--drop-fisu", "--esnf", "--skip-l1", "--monitor-20db",
                          "--log-level", "--log-file", "--span", "--timeslots"])
        self.assertEqual([a["number"] for a in args], [str(n) for n in range(len(args))])
        self.assertEqual(selector_values(config.out, 2), ["mtp2", "lapd", "aal0", "aal2", "aal5", "raw"])

    def test_every_option_has_a_tooltip_and_a_type_wireshark_checks(self):
        config = harness.run(EXTCAP, ["--extcap-interface", "vexa", "--extcap-config"]).out
        args = {a["call"]: a for a in config_args(config)}
        for call, arg in args.items():
            with self.subTest(call=call):
                self.assertTrue(arg.get("tooltip"), arg)
        checked = [
            # option, its type, what Wireshark checks
            ("--unit", "string", "validation"),
            ("--channels", "string", "validation"),
            ("--atm", "string", "validation"),
            ("--protocol", "selector", None),
            ("--bandwidth", "selector", None),
            ("--log-level", "selector", None),
            ("--log-file", "fileselect", None),
        ]
        for call, kind, check in checked:
            with self.subTest(call=call):
                self.assertEqual(args[call]["type"], kind)
                if check:
                    re.compile(args[call][check])
        self.assertEqual(selector_values(config, 4), ["64", "56", "48"])
        self.assertEqual(selector_values(config, 9), ["message", "info", "debug", "noisy"])
        self.assertEqual(args["--log-level"]["group"], "Debug")
        self.assertEqual(args["--log-file"]["group"], "Debug")

    def test_help_version_and_usage(self):
        helped = harness.run(EXTCAP, ["--help"])
        self.assertEqual(helped.status, 0)
        self.assertIn("MTP-2 packets are written without the unit's 2-byte FCS", helped.out)
        self.assertIn("[--log-level message|info|debug|noisy] [--log-file <path>]", helped.out)
        bare = harness.run(EXTCAP, [])
        self.assertEqual(bare.status, harness.USAGE_EXIT)
        self.assertEqual(bare.err, helped.out)
        version = harness.run(EXTCAP, ["--version"])
        self.assertEqual(version.status, 0, version)
        announced = re.search(r"\{version=([^}]+)\}",
                              harness.run(EXTCAP, ["--extcap-interfaces"]).out).group(1)
        self.assertEqual(version.out, f"vexa-extcap version {announced}\n")
        self.assertEqual(version.err, "")


class LinkTypes(harness.TempDirTest):
    def test_dlts_name_the_link_type_of_the_chosen_protocol(self):
        cases = [
            ([], "dlt {number=140}{name=MTP2}{display=Vexa unit signalling}"),
            (["--protocol", "mtp2"], "dlt {number=140}{name=MTP2}{display=Vexa unit signalling}"),
            (["--protocol", "lapd"], "dlt {number=203}{name=LAPD}{display=Vexa unit LAPD}"),
            (["--protocol", "aal0"], "dlt {number=0}{name=NULL}{display=Vexa unit ATM AAL0}"),
            (["--protocol=aal2"], "dlt {number=244}{name=NG40}{display=Vexa unit ATM AAL2}"),
            (["--protocol", "aal5"], "dlt {number=123}{name=SUNATM}{display=Vexa unit ATM AAL5}"),
            (["--protocol", "raw"],
             "dlt {number=147}{name=USER0}{display=Vexa unit raw timeslot data}"),
        ]
        for extra, line in cases:
            with self.subTest(extra=extra):
                dlts = harness.run(EXTCAP, ["--extcap-interface", "vexa", "--extcap-dlts"] + extra)
                self.assertEqual((dlts.status, dlts.out, dlts.err), (0, line + "\n", ""), dlts)
        refused = harness.run(EXTCAP, ["--extcap-interface", "vexa", "--extcap-dlts",
                                       "--protocol", "x25"])
        self.assertEqual(refused.status, harness.USAGE_EXIT)
        self.assertEqual(refused.err, "Protocol must be one of mtp2, lapd, aal0, aal2, aal5, raw. "
                                      "Abort.\n")


def no_connection(address):
    """The error of a capture whose unit is not there: where the program tried to
    connect and the system's reason (refused: nothing listens on the address), then
    the message every program gives."""
    reason = "[^\n]+" if harness.UNDER_WINE else "Connection refused"
    return (rf"vexa-extcap: no connection to the unit at {re.escape(address)}, TCP port 2089: "
            rf"{reason}\nUnable to connect to the VEXA\. Giving up\.\n")


class DialogChecks(harness.TempDirTest):
    """The dialog's checks and the program's own agree: what Wireshark lets through the
    program takes, and what it refuses the program refuses too, before it connects."""

    def test_checks_agree_with_the_program(self):
        config = harness.run(EXTCAP, ["--extcap-interface", "vexa", "--extcap-config"]).out
        checks = {a["call"]: re.compile(a["validation"])
                  for a in config_args(config) if "validation" in a}
        address = harness.unused_address()
        cases = [
            # option, value, the dialog takes it, the program takes it
            ("--channels", "1A 16", True, True),
            ("--channels", "1A 2A 16", True, True),
            ("--channels", "1A 1-15,17-31", True, True),
            ("--channels", "1A 1 2A 2 3A 3 4", True, True),
            ("--channels", "pcm55 16", True, True),
            ("--channels", "  1A 16  ", True, True),
            ("--channels", "1A 32", False, False),
            ("--channels", "1A 0", False, False),
            ("--channels", "16", False, False),
            ("--channels", "1A", False, False),
            # what a pattern cannot see: a reversed range, a timeslot given twice
            ("--channels", "1A 5-3", True, False),
            ("--channels", "1A 1 1", True, False),
            ("--channels", "1A 1 sdh2", False, False),
            ("--channels", "", False, False),
            ("--atm", "0:5", True, True),
            ("--atm", "255:65535", True, True),
            ("--atm", "256:5", False, False),
            ("--atm", "0:65536", False, False),
            ("--atm", "5", False, False),
            ("--unit", address, True, True),
        ]
        for option, value, dialog_takes, program_takes in cases:
            with self.subTest(option=option, value=value):
                self.assertEqual(bool(checks[option].search(value)), dialog_takes)
                dialog = {"--unit": address, "--channels": "1A 16"}
                dialog[option] = value
                argv = ["--capture", "--extcap-interface", "vexa", "--fifo", self.path("fifo")]
                for name, text in dialog.items():
                    argv += [name, text]
                result = harness.run(EXTCAP, argv)
                self.assertEqual(bool(re.fullmatch(no_connection(address), result.err)),
                                 program_takes, result)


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
            (["--unit", address, "--channels", "1A 16", "--bandwidth", "32"],
             "MTP-2 bandwidth must be a number of kbit/s (64, 56 or 48). Abort."),
            (["--unit", address, "--channels", "1A 16", "--atm", "256:5"],
             "ATM VPI must be 0 to 255 and VCI 0 to 65535. Abort."),
            (["--unit", address, "--channels", "1A 16", "--atm", "0:65536"],
             "ATM VPI must be 0 to 255 and VCI 0 to 65535. Abort."),
            (["--unit", address, "--channels", "1A 16", "--log-level", "loud"],
             "vexa-extcap: the log level is one of error, critical, warning, message, info, "
             "debug, noisy, not loud"),
            (["--unit", address, "--channels", "1A 16", "--log-file", "/nonexistent/dir/log"],
             "vexa-extcap: unable to open the log file /nonexistent/dir/log"),
            (["--unit", address, "--channels", "1A 16", "--extcap-capture-filter", "tcp"],
             'Capture filter "tcp" refused: vexa-extcap takes only the capture filter "not fisu" '
             "(the unit drops MTP-2 FISUs): use a display filter for anything else. Abort."),
            (["--unit", address, "--channels", "1B 16", "--protocol", "lapd",
              "--extcap-capture-filter", "not fisu"],
             'The capture filter "not fisu" is for MTP-2 captures only. Abort.'),
            (["--unit", address, "--channels", "1A 16", "--colour", "red"],
             "vexa-extcap: unknown option --colour"),
            (["--unit", address, "--channels", "1A 16", "--atm"],
             "vexa-extcap: option needs a value: --atm"),
        ]
        for extra, message in cases:
            with self.subTest(extra=extra):
                result = harness.run(EXTCAP, ["--capture", "--extcap-interface", "vexa",
                                              "--fifo", self.path("fifo")] + extra)
                self.assertEqual(result.status, harness.USAGE_EXIT, result)
                self.assertEqual(result.err, message + "\n")
                self.assertFalse(result.paused_in_die)

    def test_a_unit_that_cannot_be_reached(self):
        address = harness.unused_address()
        cases = [
            (address, no_connection(address)),
            ("no-such-unit.invalid",
             r"vexa-extcap: no connection to the unit at no-such-unit\.invalid, TCP port 2089: "
             r"the name has no IPv4 address\nUnable to connect to the VEXA\. Giving up\.\n"),
        ]
        for unit, err in cases:
            with self.subTest(unit=unit):
                result = harness.run(EXTCAP, ["--capture", "--extcap-interface", "vexa", "--fifo",
                                              self.path("fifo"), "--unit", unit, "--channels",
                                              "1A 16", "--log-level", "info"])
                self.assertEqual(result.status, harness.USAGE_EXIT, result)
                # the log's lines below a warning come first, then where and why
                self.assertRegex(result.err, r"^ \*\* \(vexa-extcap\) [\d:.]+ \[vexa-extcap "
                                             r"INFO\] -- connecting to the unit at " +
                                 re.escape(unit) + r"\n" + err + "$")
                self.assertFalse(result.paused_in_die)

    def test_other_interface_and_missing_fifo(self):
        other = harness.run(EXTCAP, ["--capture", "--extcap-interface", "eth0",
                                     "--fifo", self.path("fifo")])
        self.assertEqual(other.err, "vexa-extcap: the only interface is vexa (--extcap-interface vexa)\n")
        no_fifo = harness.run(EXTCAP, ["--capture", "--extcap-interface", "vexa"])
        self.assertEqual(no_fifo.err, "vexa-extcap: --capture needs --fifo\n")


if __name__ == "__main__":
    unittest.main()
