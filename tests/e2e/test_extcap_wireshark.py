# SPDX-License-Identifier: BSD-2-Clause
"""vexa-extcap run by tshark, as Wireshark runs it: the interface list, every end of
a set-up (a refusal, a failed check, a signal) and refused dialog values in tshark's
error output, and the debug log written while tshark captures."""

import os
import re
import signal
import subprocess
import time
import unittest

import harness
from extcap_e2e import ScratchWireshark, capture_args
from scripted_peer import ScriptedPeer, Step, connect_steps
from vexasim import Vexasim

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
MORE = "(--log-level debug, the Debug options' log level, gives more information)"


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

    def test_refused_setup_says_how_to_see_more(self):
        fault = "answer-match lapd_monitor => <error>no such timeslot</error>"
        with Vexasim("--fault", fault) as sim:
            done = self.tshark(capture_args(sim.address, "1B 16", [("protocol", "lapd")]))
        self.assertIn(f"Setting up LAPD monitoring failed. {MORE}\n", done.stderr.decode())

    def test_answers_that_end_the_set_up_in_tshark_error_output(self):
        cases = [
            ("<foo/>", "VEXA response: <foo/>\nAssertion failed: !\"unknown tag\", "
                       "file vexa_client_xml_parse, line "),
            ("<error>no board here</error>", "VEXA response: <error>no board here</error>\n"
                                             "Unable to query hardware architecture. Giving up.\n"),
        ]
        for answer, shown in cases:
            with self.subTest(answer=answer):
                with ScriptedPeer(connect_steps() + [Step(answer)], hold=2) as peer:
                    done = self.tshark(capture_args(peer.address, "1A 16"))
                err = done.stderr.decode()
                self.assertIn("tshark: Error by extcap pipe: ", err)
                self.assertIn(shown, err)

    def test_unit_that_cannot_be_reached_in_tshark_error_output(self):
        address = harness.unused_address()
        done = self.tshark(capture_args(address, "1A 16"))
        self.assertIn(f"vexa-extcap: no connection to the unit at {address}, TCP port 2089: "
                      "Connection refused\nUnable to connect to the VEXA. Giving up.",
                      done.stderr.decode())

    def test_stopped_during_set_up_in_tshark_error_output(self):
        # the unit never answers the board query; tshark is interrupted meanwhile and
        # stops the program
        with ScriptedPeer(connect_steps(), hold=10) as peer:
            tshark = self.start_tshark(capture_args(peer.address, "1A 16"))
            deadline = time.monotonic() + 10
            while len(peer.commands) < 4 and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertEqual(len(peer.commands), 4, peer.commands)
            tshark.send_signal(signal.SIGINT)
            _, err = tshark.communicate(timeout=30)
        self.assertIn("vexa-extcap: ended by a termination request while setting the capture up",
                      err.decode())

    def test_dialog_refusals_in_tshark_error_output(self):
        address = harness.unused_address()
        cases = [
            ("1A 32", [], "Timeslot outside expected range 1..31. Abort."),
            ("1A 16", [("bandwidth", "32")],
             "MTP-2 bandwidth must be a number of kbit/s (64, 56 or 48). Abort."),
            ("1A 16", [("atm", "0:70000")], "ATM VPI must be 0 to 255 and VCI 0 to 65535. Abort."),
        ]
        for channels, extra, message in cases:
            with self.subTest(channels=channels, extra=extra):
                done = self.tshark(capture_args(address, channels, extra))
                self.assertIn(message, done.stderr.decode())

    def test_debug_log_written_while_tshark_captures(self):
        log = self.path("extcap.log")
        with Vexasim("-v") as sim:
            done = self.tshark(capture_args(sim.address, "1A 16",
                                            [("loglevel", "debug"), ("logfile", log)]))
            sent = re.findall(r"^vexasim: ctrl1 <- (.*)$", sim.stderr(), re.M)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn(b"Error by extcap pipe", done.stderr)
        self.assertEqual(len(harness.tshark_fields(self.path("out.pcapng"), ["frame.number"])), 20)
        with open(log, encoding="latin-1") as f:
            text = f.read()
        commands = re.findall(r"\[vexa-extcap DEBUG\] -- VEXA command: (.*)$", text, re.M)
        self.assertEqual(commands, sent)
        self.assertRegex(text, r"\[vexa-extcap DEBUG\] -- VEXA response: <state><resource "
                               r"name='board'>")

    def test_every_option_reaches_tsharks_preferences(self):
        # tshark reads --extcap-config, Debug group included, into one preference per
        # option (the option's name without dashes)
        done = self.tshark(["-G", "defaultprefs"])
        self.assertEqual(done.returncode, 0, done.stderr)
        names = re.findall(r"^#extcap\.vexa\.(\w+):", done.stdout.decode(), re.M)
        self.assertEqual(names, ["unit", "channels", "protocol", "atm", "bandwidth", "dropfisu",
                                 "esnf", "skipl1", "monitor20db", "loglevel", "logfile",
                                 "span", "timeslots"])

    def test_the_package_installs_where_wireshark_looks(self):
        with open(os.path.join(SOURCE, "debian", "rules")) as f:
            folder = re.search(r"-DVEXA_EXTCAP_INSTALL_DIR=(\S+)", f.read()).group(1)
        multiarch = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"],
                                   capture_output=True, text=True, check=True).stdout.strip()
        installed = "/usr/" + folder.replace("$(DEB_HOST_MULTIARCH)", multiarch)
        done = self.tshark(["-G", "folders"])
        # Wireshark 4.0: "Extcap path:"; later versions: "Global Extcap path:"
        looked_in = re.findall(r"^(?:Global )?Extcap path:\s+(\S+)$", done.stdout.decode(), re.M)
        self.assertEqual(looked_in, [installed], done.stdout)

    def test_wireshark_extcap_dir_finds_the_build(self):
        folder = os.path.join(os.path.dirname(harness.binary("vexa-extcap")), "..", "extcap")
        self.assertEqual(os.listdir(folder), ["vexa-extcap"])
        argv = [harness.tshark(), "-D"]
        if os.geteuid() == 0:  # Wireshark ignores the variable for root: run as nobody
            os.chmod(self.dir, 0o755)
            os.chmod(self.home, 0o777)
            argv = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + argv
        os.remove(self.extcap)  # only the folder the variable names holds the program
        env = dict(self.environment(), WIRESHARK_EXTCAP_DIR=os.path.abspath(folder))
        done = subprocess.run(argv, capture_output=True, env=env, timeout=60, cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegex(done.stdout.decode(), r"(?m)^\d+\. vexa \(Vexa unit\)$")

    def test_help_and_version_as_tshark_finds_them(self):
        done = self.tshark(["-D"])
        self.assertEqual(done.returncode, 0)
        helped = subprocess.run([self.extcap, "--help"], capture_output=True)
        self.assertEqual(helped.returncode, 0)
        self.assertIn(b"--log-level", helped.stdout)
        version = subprocess.run([self.extcap, "--version"], capture_output=True)
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout.decode(), r"^vexa-extcap version \S+\n$")


if __name__ == "__main__":
    unittest.main()
