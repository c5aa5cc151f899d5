# SPDX-License-Identifier: BSD-2-Clause
"""The dialog's Span or SDH path selector: its values reloaded from the unit (each span
and SDH path with its state), answered within 5 seconds with one value that says why
when the unit cannot be reached or does not answer, and a capture through tshark of
the span or path chosen."""

import os
import re
import time
import unittest

import extcap_grammar
import harness
from extcap_e2e import ScratchWireshark
from scripted_peer import ScriptedPeer
from vexasim import Client, Vexasim

EXTCAP = "vexa-extcap"
SPAN_ARG = "11"
TEXT = "value {arg=11}{value=text}{display=The Channels text}{default=true}"
IN_TIME = 5


def reload(unit=None, interface="vexa", env=None):
    """The selector's reload as Wireshark's dialog asks it: the option's name and the
    dialog's values."""
    argv = ["--extcap-config", "--extcap-interface", interface, "--extcap-reload-option",
            "span", "--channels", "1A 16", "--protocol", "mtp2"]
    if unit is not None:
        argv += ["--unit", unit]
    start = time.monotonic()
    done = harness.run(EXTCAP, argv, env=env, timeout=20)
    return done, time.monotonic() - start


def one_value(why):
    return f"value {{arg=11}}{{value=text}}{{display={why}}}{{default=true}}\n"


class Reload(harness.TempDirTest):
    def test_the_units_spans_and_paths_with_their_state(self):
        cases = [
            ("vexa2.1", [f"{span}: E1, disabled, multiframe, layer 1 disabled"
                         for span in ("1A", "1B", "1C", "1D", "2A")]),
            ("orla3.0", ["sdh1:hop1_1: STM-1, disabled, payload VC12, layer 1 disabled",
                         "sdh2:hop2_1: STM-1, disabled, payload VC12, layer 1 disabled",
                         "pcm51: E1, disabled, multiframe, layer 1 disabled"]),
        ]
        for profile, shown in cases:
            with self.subTest(profile=profile), Vexasim("--profile", profile) as sim:
                done, took = reload(sim.address)
                self.assertEqual((done.status, done.err), (0, ""), done)
                values = extcap_grammar.check(done.out, reloaded_arg=SPAN_ARG)
                self.assertEqual(done.out.splitlines()[0], TEXT)
                displays = [fields["display"] for _, fields in values]
                for display in shown:
                    self.assertIn(display, displays)
                self.assertTrue(all(fields["arg"] == SPAN_ARG for _, fields in values))
                self.assertLess(took, IN_TIME)

    def test_a_span_enabled_shows_so(self):
        with Vexasim() as sim:
            with Client(sim.address) as client:
                client.command("<set name='pcm2A'><attribute name='status' value='enabled'/>"
                               "</set>")
            done, _ = reload(sim.address)
        self.assertEqual((done.status, done.err), (0, ""), done)
        self.assertIn("value {arg=11}{value=2A}{display=2A: E1, enabled, multiframe, ",
                      done.out)
        self.assertIn("value {arg=11}{value=2B}{display=2B: E1, disabled, multiframe, ",
                      done.out)

    def test_a_unit_that_cannot_answer_is_answered_in_time(self):
        refused = harness.unused_address()
        cases = [
            # what the peer does, the one value's text
            ("refused", refused, f"unit {refused} not reachable: connection refused"),
            ("no address", "no-such-unit.invalid",
             "unit no-such-unit.invalid not reachable: the name has no IPv4 address"),
            ("no unit address", "", "no unit address given (Unit address)"),
        ]
        for what, unit, why in cases:
            with self.subTest(what=what):
                done, took = reload(unit)
                self.assertEqual((done.status, done.out, done.err), (0, one_value(why), ""))
                extcap_grammar.check(done.out, reloaded_arg=SPAN_ARG)
                self.assertLess(took, IN_TIME)

    def test_a_unit_that_never_answers_is_answered_in_time(self):
        with ScriptedPeer([], hold=10) as peer:
            done, took = reload(peer.address)
        self.assertEqual((done.status, done.err), (0, ""), done)
        self.assertEqual(done.out, one_value(f"unit {peer.address} not reachable: no answer "
                                             "within 4 seconds"))
        self.assertLess(took, IN_TIME)

    def test_a_peer_that_is_no_unit(self):
        with ScriptedPeer([], hold=0) as peer:
            done, took = reload(peer.address)
        self.assertEqual(done.status, 0, done)
        self.assertRegex(done.out, r"^value \{arg=11\}\{value=text\}\{display=unit "
                         + re.escape(peer.address) + r" did not answer as a unit: [^{}\n]+\}"
                         r"\{default=true\}\n$")
        self.assertLess(took, IN_TIME)

    def test_a_named_units_address(self):
        with Vexasim() as sim:
            units = self.path("units")
            with open(units, "w") as f:
                f.write(f"lab1 {sim.address}\n")
            env = {k: v for k, v in os.environ.items() if k != "XDG_CONFIG_HOME"}
            done, _ = reload(interface="vexa-lab1", env=dict(env, VEXA_UNITS=units))
        self.assertIn("value {arg=11}{value=1A}{display=1A: E1, ", done.out)

    def test_another_option_has_no_values(self):
        done = harness.run(EXTCAP, ["--extcap-config", "--extcap-interface", "vexa",
                                    "--extcap-reload-option", "protocol"])
        self.assertEqual((done.status, done.out, done.err), (0, "", ""))


class Chosen(ScratchWireshark):
    def test_tshark_captures_the_span_or_path_chosen(self):
        cases = [
            # profile, dialog options, the monitor command's source
            ("vexa2.1", [("span", "2A"), ("timeslots", "16")],
             "<pcm_source span='2A' timeslot='16'/>"),
            ("vexa2.1", [("span", "text")], "<pcm_source span='1A' timeslot='16'/>"),
            ("orla3.0", [("span", "sdh1:hop1_1"), ("protocol", "aal5"), ("atm", "0:5")],
             "<sdh_source name='sdh1:hop1_1'/>"),
        ]
        for profile, extra, source in cases:
            with self.subTest(extra=extra), Vexasim("-v", "--profile", profile) as sim:
                args = ["-i", "vexa", "-o", f"extcap.vexa.unit:{sim.address}",
                        "-o", "extcap.vexa.channels:1A 16"]
                for name, value in extra:
                    args += ["-o", f"extcap.vexa.{name}:{value}"]
                done = self.tshark(args + ["-a", "packets:10", "-w", "out.pcapng"])
                self.assertEqual(done.returncode, 0, done.stderr)
                sent = re.findall(r"^vexasim: ctrl1 <- (<new>.*)$", sim.stderr(), re.M)
                self.assertEqual(len(sent), 1, sim.stderr())
                self.assertIn(source, sent[0])
                self.assertEqual(len(harness.tshark_fields(self.path("out.pcapng"),
                                                           ["frame.number"])), 10)

    def test_a_span_chosen_with_bad_timeslots(self):
        address = harness.unused_address()
        done = self.tshark(["-i", "vexa", "-o", f"extcap.vexa.unit:{address}",
                            "-o", "extcap.vexa.span:2A", "-o", "extcap.vexa.timeslots:32",
                            "-a", "packets:1", "-w", "out.pcapng"])
        self.assertIn("Timeslot outside expected range 1..31. Abort.", done.stderr.decode())


if __name__ == "__main__":
    unittest.main()
