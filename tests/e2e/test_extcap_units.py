# SPDX-License-Identifier: BSD-2-Clause
"""The units file: one capture interface per named unit, its address filled in, in
vexa-extcap's answers and through tshark; every bad file or line reported with its
name and line number, never a crash or a hang; every answer in the extcap grammar."""

import os
import re
import shutil
import subprocess
import unittest

import extcap_grammar
import harness
from extcap_e2e import ScratchWireshark, capture_args
from vexasim import Vexasim

EXTCAP = "vexa-extcap"
VERSION = r"extcap \{version=\S+\}\{help=\S+\}\n"
BASE = "interface {value=vexa}{display=Vexa unit}\n"
# The toolbar's controls follow the interfaces.
CONTROLS = r"(control (\{[a-z]+=[^{}\n]*\})+\n)+"


def environment(**settings):
    """The program's environment with the units file chosen by `settings` alone."""
    env = {k: v for k, v in os.environ.items() if k not in ("VEXA_UNITS", "XDG_CONFIG_HOME")}
    env.update(settings)
    return env


class UnitsTest(harness.TempDirTest):
    def units_file(self, content, name="units"):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(content.encode("latin-1") if isinstance(content, str) else content)
        return path

    def interfaces(self, env):
        result = harness.run(EXTCAP, ["--extcap-interfaces", "--extcap-version=4.0"], env=env,
                             timeout=10)
        self.assertFalse(result.timed_out, result)
        self.assertEqual(result.status, 0, result)
        extcap_grammar.check(result.out)
        self.assertRegex(result.out, "^" + VERSION + "(.*\n)*" + CONTROLS + "$")
        listed = re.sub(CONTROLS + "$", "", re.sub("^" + VERSION, "", result.out))
        return listed, result.err


class Interfaces(UnitsTest):
    def test_one_interface_per_unit(self):
        cases = [
            # the file, the interfaces after "vexa", the error output
            ("lab1 192.0.2.7 Lab unit, rack 3\n",
             "interface {value=vexa-lab1}{display=Lab unit, rack 3}\n", ""),
            ("# the lab\n\nlab1\t192.0.2.7\t Lab unit  # rack 3\nsim 127.0.0.2\n",
             "interface {value=vexa-lab1}{display=Lab unit}\n"
             "interface {value=vexa-sim}{display=Vexa unit at 127.0.0.2}\n", ""),
            ("a.b-c_D unit-7.example.invalid\r\n",
             "interface {value=vexa-a.b-c_D}{display=Vexa unit at unit-7.example.invalid}\n", ""),
            ("\xef\xbb\xbfbom 192.0.2.9 with a mark\n",
             "interface {value=vexa-bom}{display=with a mark}\n", ""),
            ("last 192.0.2.1 no newline", "interface {value=vexa-last}{display=no newline}\n", ""),
            ("", "", ""),
            ("# nothing but comments\n   \n", "", ""),
        ]
        for content, listed, err in cases:
            with self.subTest(content=content):
                path = self.units_file(content)
                out, got_err = self.interfaces(environment(VEXA_UNITS=path))
                self.assertEqual((out, got_err), (BASE + listed, err))

    def test_malformed_lines_are_reported_and_skipped(self):
        long_description = "d" * 1100
        cases = [
            # a line, what is said of it (after "FILE:LINE: ")
            ("lab unit 192.0.2.7", 'the unit name "lab unit" holds a blank; a name is one word '
                                   '(e.g. lab-unit)'),
            ('"lab 1" 192.0.2.7', "the unit name \"\"lab\" may hold only letters, digits, '_', "
                                  "'.' and '-'"),
            ("lab/1 192.0.2.7", "the unit name \"lab/1\" may hold only letters, digits, '_', '.' "
                                "and '-'"),
            ("n" * 33 + " 192.0.2.7", "the unit name " + "n" * 32 + "... is longer than 32 "
                                      "characters"),
            ("alone", "no address after the unit name alone"),
            ("lab2 192.0.2.7/24", 'the address "192.0.2.7/24" of unit lab2 is no IP address or '
                                  "host name"),
            ("lab2 192.0.2.7 rack {3}", "the description holds a brace, which Wireshark's "
                                        "interface list cannot show (unit lab2)"),
            ("lab2 192.0.2.7 bell\x07", "the description holds a control character (unit lab2)"),
            ("lab2 192.0.2.7 " + long_description, "the line is longer than 1024 characters"),
            ("lab2 192.0.2.7 nul\x00byte", "the line holds a NUL byte"),
            ("lab1 192.0.2.8", "the unit name lab1 is given on line 1 already"),
            ("LAB1 192.0.2.8", "the unit names LAB1 and lab1 (line 1) are one to Wireshark, whose "
                               "preferences name both extcap.vexa_lab1"),
            ("lab.1 192.0.2.8", "the unit names lab.1 and lab_1 (line 2) are one to Wireshark, "
                                "whose preferences name both extcap.vexa_lab_1"),
        ]
        for line, said in cases:
            with self.subTest(line=line[:60]):
                path = self.units_file(f"lab1 192.0.2.7 first\nlab_1 192.0.2.5\n{line}\n"
                                       "after 192.0.2.9 still listed\n")
                out, err = self.interfaces(environment(VEXA_UNITS=path))
                self.assertEqual(out, BASE + "interface {value=vexa-lab1}{display=first}\n"
                                 "interface {value=vexa-lab_1}{display=Vexa unit at 192.0.2.5}\n"
                                 "interface {value=vexa-after}{display=still listed}\n")
                self.assertEqual(err, f"{path}:3: {said}; line skipped\n")

    def test_files_that_cannot_be_read(self):
        folder = self.path("folder")
        os.mkdir(folder)
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        missing = self.path("missing")
        cases = [
            # VEXA_UNITS, the error output
            (missing, f"vexa-extcap: VEXA_UNITS names {missing}: No such file or directory\n"),
            (folder, f"vexa-extcap: the units file {folder} is a directory\n"),
            (fifo, f"vexa-extcap: the units file {fifo} is not a regular file\n"),
            ("", ""),  # empty: as if not set
        ]
        for named, err in cases:
            with self.subTest(named=named):
                out, got_err = self.interfaces(environment(VEXA_UNITS=named,
                                                           HOME=self.path("nohome")))
                self.assertEqual((out, got_err), (BASE, err))

    def test_an_unreadable_file(self):
        path = self.units_file("lab1 192.0.2.7\n")
        os.chmod(path, 0)
        os.chmod(self.dir, 0o755)
        argv = [harness.binary(EXTCAP), "--extcap-interfaces"]
        if os.geteuid() == 0:  # root reads any file: run as nobody
            argv = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + argv
        done = subprocess.run(argv, capture_output=True, timeout=10,
                              env=environment(VEXA_UNITS=path))
        self.assertEqual(done.returncode, 0, done)
        self.assertRegex(done.stdout.decode(), "^" + VERSION + re.escape(BASE) + CONTROLS + "$")
        self.assertEqual(done.stderr.decode(),
                         f"vexa-extcap: unable to read the units file {path}: Permission denied\n")

    def test_where_the_file_is_looked_for(self):
        home = self.path("home")
        config = self.path("config")
        os.makedirs(os.path.join(home, ".config", "vexa"))
        os.makedirs(os.path.join(config, "vexa"))
        with open(os.path.join(home, ".config", "vexa", "units"), "w") as f:
            f.write("personal 192.0.2.1\n")
        with open(os.path.join(config, "vexa", "units"), "w") as f:
            f.write("xdg 192.0.2.2\n")
        named = self.units_file("named 192.0.2.3\n")
        cases = [
            (dict(HOME=home), "vexa-personal"),
            (dict(HOME=home, XDG_CONFIG_HOME=config), "vexa-xdg"),
            (dict(HOME=home, XDG_CONFIG_HOME="relative/ignored"), "vexa-personal"),
            (dict(HOME=home, XDG_CONFIG_HOME=config, VEXA_UNITS=named), "vexa-named"),
        ]
        for settings, interface in cases:
            with self.subTest(settings=settings):
                out, err = self.interfaces(environment(**settings))
                self.assertEqual(re.findall(r"value=(vexa-\w+)", out), [interface])
                self.assertEqual(err, "")


class Dialog(UnitsTest):
    def test_the_units_address_is_filled_in(self):
        env = environment(VEXA_UNITS=self.units_file("lab1 192.0.2.7 Lab\n"))
        cases = [("vexa-lab1", "192.0.2.7"), ("vexa", None), ("vexa-other", None)]
        for interface, address in cases:
            with self.subTest(interface=interface):
                config = harness.run(EXTCAP, ["--extcap-interface", interface, "--extcap-config"],
                                     env=env)
                unit = extcap_grammar.check(config.out)[0][1]
                self.assertEqual(unit["call"], "--unit")
                self.assertEqual(unit.get("default"), address)
                base = harness.run(EXTCAP, ["--extcap-interface", "vexa", "--extcap-config"],
                                   env=environment(HOME=self.path("nohome")))
                if address is None:
                    self.assertEqual(config.out, base.out)

    def test_every_answer_is_in_the_grammar(self):
        env = environment(VEXA_UNITS=self.units_file("lab1 192.0.2.7 Lab\n"))
        for interface in ("vexa", "vexa-lab1"):
            for step in (["--extcap-config"], ["--extcap-dlts"]) + tuple(
                    ["--extcap-dlts", "--protocol", p]
                    for p in ("mtp2", "lapd", "aal0", "aal2", "aal5", "raw")):
                with self.subTest(interface=interface, step=step):
                    done = harness.run(EXTCAP, ["--extcap-interface", interface] + step, env=env)
                    self.assertEqual((done.status, done.err), (0, ""))
                    self.assertTrue(extcap_grammar.check(done.out))

    def test_a_capture_of_an_interface_not_listed(self):
        path = self.units_file("lab1 192.0.2.7\n")
        cases = [
            (environment(VEXA_UNITS=path), "vexa-lab2",
             f"vexa-extcap: no interface vexa-lab2: the interfaces are vexa and the units of "
             f"{path} (vexa-extcap --extcap-interfaces lists them)\n"),
            (environment(HOME=self.path("nohome")), "vexa-lab1",
             "vexa-extcap: the only interface is vexa (--extcap-interface vexa)\n"),
        ]
        for env, interface, err in cases:
            with self.subTest(interface=interface):
                done = harness.run(EXTCAP, ["--capture", "--extcap-interface", interface,
                                            "--fifo", self.path("fifo"), "--channels", "1A 16"],
                                   env=env)
                self.assertEqual((done.status, done.err), (harness.USAGE_EXIT, err))
                self.assertFalse(done.paused_in_die)

    def test_the_units_address_without_a_unit_option(self):
        address = harness.unused_address()
        env = environment(VEXA_UNITS=self.units_file(f"lab1 {address}\n"))
        done = harness.run(EXTCAP, ["--capture", "--extcap-interface", "vexa-lab1",
                                    "--fifo", self.path("fifo"), "--channels", "1A 16"], env=env)
        self.assertEqual(done.err, f"vexa-extcap: no connection to the unit at {address}, TCP "
                                   "port 2089: Connection refused\n"
                                   "Unable to connect to the VEXA. Giving up.\n")


class Wireshark(ScratchWireshark):
    def write_units(self, content):
        folder = os.path.join(self.home, ".config", "vexa")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "units"), "w") as f:
            f.write(content)

    def test_tshark_lists_and_captures_a_named_unit(self):
        with Vexasim() as sim:
            self.write_units(f"# the lab\nlab1 {sim.address} Lab unit, rack 3\nbad line here\n")
            listed = self.tshark(["-D"])
            self.assertEqual(listed.returncode, 0, listed.stderr)
            self.assertRegex(listed.stdout.decode(), r"(?m)^\d+\. vexa-lab1 \(Lab unit, rack 3\)$")
            self.assertRegex(listed.stdout.decode(), r"(?m)^\d+\. vexa \(Vexa unit\)$")
            prefs = self.tshark(["-G", "defaultprefs"]).stdout.decode()
            self.assertIn(f"#extcap.vexa_lab1.unit: {sim.address}\n", prefs)
            # no unit address given: the file's
            done = self.tshark(["-i", "vexa-lab1", "-o", "extcap.vexa_lab1.channels:1A 16",
                                "-a", "packets:20", "-w", "lab1.pcapng"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn(b"Error by extcap pipe", done.stderr)
        rows = harness.tshark_fields(self.path("lab1.pcapng"), ["frame.interface_id"])
        self.assertEqual(len(rows), 20)

    def test_the_vexa_interface_stays_as_it_was(self):
        with Vexasim() as sim:
            self.write_units("lab1 192.0.2.7 Lab\n")
            done = self.tshark(capture_args(sim.address, "1A 16"))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(harness.tshark_fields(self.path("out.pcapng"), ["frame.number"])), 20)


if __name__ == "__main__":
    unittest.main()
