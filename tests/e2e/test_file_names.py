# SPDX-License-Identifier: BSD-2-Clause
"""File names as users type them, on Linux and in the Wine pass: a Cyrillic name and a
relative path of more than 300 characters, for every file a program reads (tsinject's
data, pcapsend's replay capture, imgflash's release, bootcfg's script) and for
sigtap's capture file and named pipe (whose names sigtap keeps to 50 characters).
Each is opened, and a name a program prints is printed as typed."""

import os
import time
import unittest

import harness
from firmware_e2e import start_script
from replay_e2e import ConnectingUnit, fcs16, msu, units, write_pcapng
from sigtap_e2e import MTP2_PREFS
from vexasim import Client, Vexasim, resource_attributes

CYRILLIC = "захват"


def long_directory(base):
    """A relative folder of five 60-character levels under `base` (304 characters with
    their separators and a file name after it), made there."""
    relative = os.path.join(*[f"level{n}_" + "d" * 53 for n in range(1, 6)])
    os.makedirs(os.path.join(base, relative))
    return relative


def after_restart(address, ask, timeout=20):
    """ask(address) once the restarting unit answers again. A unit that is going down
    may still take a connection and then close it, so a closed connection is retried
    as a refused one is."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            return ask(address)
        except (OSError, EOFError):
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def image_version(address):
    with Client(address) as client:
        _, answer = client.command("<query><resource name='system_image'/></query>")
    return dict(resource_attributes(answer))["version"]


class ReadFiles(harness.TempDirTest):
    def names(self):
        """(what, the name as typed, relative to the test's folder)."""
        folder = long_directory(self.dir)
        return [("a Cyrillic name", CYRILLIC + "_{}"),
                ("a path of more than 300 characters", os.path.join(folder, "file_{}"))]

    def install_until_reboot(self, program, args, installing):
        """Runs an installer from the test's folder until it waits for the unit to come
        back from the switch to its system image, and checks what it printed by then."""
        run = harness.Running(program, args, cwd=self.dir)
        installed = run.wait_for_stderr("waiting for the VEXA to reboot\n", 30)
        run.proc.kill()
        result = run.finish()
        self.assertTrue(installed, result)
        self.assertEqual(result.stderr, ("switching to failsafe\n" + installing +
                                         "switching to system\n"
                                         "waiting for the VEXA to reboot\n").encode())

    def test_tsinject_plays_the_file(self):
        for what, name in self.names():
            path = name.format("data.raw")
            with open(self.path(path), "wb") as f:
                f.write(bytes(range(256)) * 12 + b"x")
            with self.subTest(what), Vexasim() as sim:
                result = harness.run("tsinject", [sim.address, "1A", "1", path], cwd=self.dir)
                self.assertEqual(result.status, 0, result)
                self.assertIn("0 1600 wrote 3073 octets to the <player>\n", result.err)

    def test_pcapsend_replays_the_capture(self):
        packets = [msu(20), msu(30, 5)]
        for what, name in self.names():
            path = self.path(name.format("replay.pcapng"))
            write_pcapng(path, 140, [p + fcs16(p) for p in packets])
            self.assertEqual(len(harness.tshark_fields(path, ["frame.number"], MTP2_PREFS)), 2)
            with self.subTest(what), ConnectingUnit() as unit:
                result = harness.run("pcapsend", [unit.address, path, "1A", "16"])
                self.assertEqual(result.status, 0, result)
                self.assertEqual(units(unit.received()), packets)

    def test_imgflash_installs_the_release(self):
        for what, name in self.names():
            release = name.format("vexa2_system_40a.vexa")
            with open(self.path(release), "wb") as f:
                f.write(b"vexa2_system_40a.vexa\n\x7fELF image body\x00\xff")
            with self.subTest(what), Vexasim("--failsafe", "--restart-time", "200",
                                             "--install-time", "100") as sim:
                self.install_until_reboot("imgflash", ["-n", sim.address, release],
                                          f"installing software image {release}\n")
                self.assertEqual(after_restart(sim.address, image_version), "vexa2_system_40a")

    def test_bootcfg_installs_the_script(self):
        for what, name in self.names():
            script = name.format("start.xml")
            body = f"<start_script><!-- {what} --></start_script>"
            with open(self.path(script), "w") as f:
                f.write(body)
            with self.subTest(what), Vexasim("--failsafe", "--restart-time", "200") as sim:
                self.install_until_reboot("bootcfg", [sim.address, script],
                                          f"installing start script {script}\n")
                self.assertEqual(after_restart(sim.address, start_script), body)


class DeviceNames(harness.TempDirTest):
    """Names that Windows opens as a device instead of a file: the last component is
    NUL, CON, AUX, PRN, COM1-9 or LPT1-9 (or COM/LPT with a superscript 1, 2 or 3), in
    any case, with any extension, with the dots and spaces Windows drops at its end, and
    also the first of the numbered files sigtap makes from the name. On Windows sigtap
    refuses them before it connects to the unit; on Linux they are ordinary names."""

    # the options, the name as typed and the first file's name
    CASES = [
        (["-s"], "aux.pcapng", "aux.pcapng"),
        (["-s"], "NUL", "NUL"),
        (["-s"], "Con.tar.gz", "Con.tar.gz"),
        (["-s"], "prn.", "prn."),
        (["-s"], "nul .pcap", "nul .pcap"),
        (["-s"], "nul. .", "nul. ."),
        (["-s"], "lpt3.pcapng", "lpt3.pcapng"),
        (["-s"], "COM7", "COM7"),
        (["-s"], "com\u00b2.pcap", "com\u00b2.pcap"),
        (["-s"], "LPT\u00b9", "LPT\u00b9"),
        (["-s"], "out/con.pcapng", "out/con.pcapng"),
        (["-s"], "out\\aux", "out\\aux"),
        (["-s"], "c:nul.pcap", "c:nul.pcap"),
        ([], "nul.pcap", "nul.pcap_00001"),
    ]
    REFUSAL = ("output file {} names a Windows device (CON, PRN, AUX, NUL, COM1-9 or LPT1-9, "
               "with any extension), not a file. Aborting.\n")

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("out"))

    def test_sigtap_refuses_a_device_on_windows_only(self):
        for options, name, first in self.CASES:
            with self.subTest(name=name, options=options):
                if harness.UNDER_WINE:
                    self.check_refused(options, name, first)
                else:
                    self.check_written(options, name, first)

    def check_refused(self, options, name, first):
        result = harness.run("sigtap", options + [harness.unused_address(), "1A", "16", name],
                             cwd=self.dir)
        self.assertTrue(result.paused_in_die, result)
        self.assertEqual(result.stderr, ("monitoring 1A:16 interface_id=0\n" +
                                         self.REFUSAL.format(first) + harness.PAUSE).encode())
        self.assertEqual(os.listdir(self.dir), ["out"])
        self.assertEqual(os.listdir(self.path("out")), [])

    def check_written(self, options, name, first):
        args = options + ["-n", "packets:3"]
        with Vexasim("--rate", "1000") as sim:
            run = harness.Running("sigtap", args + [sim.address, "1A", "16", name], cwd=self.dir)
            if "-s" in options:
                result = run.finish()
                self.assertEqual(result.status, 0, result)
            else:
                self.assertTrue(run.wait_for_stderr(f"saving to file {name}_00002\n"),
                                run.stderr_so_far())
                run.interrupt()
                result = run.finish()
        self.assertIn(f"saving to file {first}\n".encode(), result.stderr)
        path = self.path(first)
        self.assertEqual(len(harness.tshark_fields(path, ["frame.number"], MTP2_PREFS)), 3)
        for written in os.listdir(self.dir):
            if written != "out":
                os.unlink(self.path(written))
        for written in os.listdir(self.path("out")):
            os.unlink(os.path.join(self.path("out"), written))


class WrittenFiles(harness.TempDirTest):
    def test_sigtap_writes_a_capture_file_of_a_cyrillic_name(self):
        name = CYRILLIC + ".pcapng"
        with Vexasim("--rate", "1000") as sim:
            result = harness.run("sigtap", ["-s", "-n", "packets:5", sim.address, "1A", "16", name],
                                 cwd=self.dir)
        self.assertEqual(result.status, 0, result)
        self.assertIn(f"saving to file {name}\n".encode(), result.stderr)
        self.assertEqual(os.listdir(self.dir), [name])
        self.assertEqual(len(harness.tshark_fields(self.path(name), ["frame.number"], MTP2_PREFS)),
                         5)

    def test_sigtap_writes_a_named_pipe_of_a_cyrillic_name(self):
        pipe = harness.PipeReader(f"{CYRILLIC}.{os.getpid()}", self.dir)
        received = self.path("received.pcapng")
        with Vexasim("--rate", "1000") as sim:
            run = harness.Running("sigtap", ["-n", "packets:5", sim.address, "1A", "16",
                                             pipe.pipe_name], cwd=self.dir)
            pipe.read_file(received)
            run.interrupt()
            result = run.finish()
        self.assertIn(b"saving capture to a windows named pipe\n", result.stderr)
        self.assertEqual(harness.tshark_fields(received, ["frame.number"], MTP2_PREFS),
                         [["1"], ["2"], ["3"], ["4"], ["5"]])

    @unittest.skipUnless(harness.UNDER_WINE, "on Linux only \\\\.\\pipe\\ names a pipe (the "
                         "other spellings are file names there, as SigtapOptions.Destinations "
                         "of the unit tests holds)")
    def test_sigtap_reads_the_pipe_prefix_as_windows_does(self):
        # Either slash in each of the prefix's four places, "pipe" in any case.
        for prefix in ("\\\\.\\PIPE\\", "//./pipe/", "/\\.\\Pipe/"):
            with self.subTest(prefix=prefix):
                pipe = harness.PipeReader(f"spelt.{os.getpid()}", self.dir, timeout=15)
                received = self.path("received.pcapng")
                name = prefix + pipe.pipe_name[len("\\\\.\\pipe\\"):]
                with Vexasim("--rate", "1000") as sim:
                    run = harness.Running("sigtap", ["-s", "-n", "packets:5", sim.address, "1A",
                                                     "16", name], cwd=self.dir)
                    pipe.read_file(received)
                    result = run.finish()
                self.assertEqual(result.status, 0, result)
                self.assertIn(b"saving capture to a windows named pipe\n", result.stderr)
                self.assertEqual(harness.tshark_fields(received, ["frame.number"], MTP2_PREFS),
                                 [["1"], ["2"], ["3"], ["4"], ["5"]])


if __name__ == "__main__":
    unittest.main()
