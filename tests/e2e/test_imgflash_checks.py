# SPDX-License-Identifier: BSD-2-Clause
"""imgflash against vexasim, up to the point where it would restart the unit: the
usage text, every refusal of the release checks with its message, the version
extraction's warnings, the empty running image, an install the unit refuses and the
files that cannot be installed. None of these waits through a restart."""

import os
import re
import socket
import unittest

import harness
from firmware_e2e import PAUSE, USAGE_REST, sparse_file, version_report, write_release
from vexasim import Client, Vexasim, resource_attributes

DEFAULT_VERSIONS = version_report("vexa2_system_36b", "vexa2_failsafe_9a")


def image_attributes(address, image):
    with Client(address) as client:
        _, answer = client.command(f"<query><resource name='{image}'/></query>")
    return dict(resource_attributes(answer))


class Usage(unittest.TestCase):
    def test_wrong_command_lines_print_the_usage_and_die(self):
        for args in ([], ["127.0.0.1"], ["-x", "127.0.0.1", "f.vexa"], ["-fz", "127.0.0.1", "f"],
                     ["127.0.0.1", "a.vexa", "b.vexa"], ["-f", "-n"]):
            with self.subTest(args=args):
                result = harness.run("imgflash", args)
                self.assertTrue(result.paused_in_die, result)
                self.assertEqual(result.stdout, b"")
                first = re.match(r"^imgflash git_head: \S+ build_hostname: (\S+)\n", result.err)
                self.assertIsNotNone(first, result)
                self.assertEqual(first.group(1), socket.gethostname())
                self.assertEqual(result.err[first.end():], USAGE_REST + "\n" + PAUSE)

    def test_no_unit_to_report_on(self):
        result = harness.run("imgflash", [harness.unused_address(), "vexa2_system_37a.vexa"])
        self.assertTrue(result.paused_in_die, result)
        self.assertEqual(result.err, "unable to connect to VEXA\n" + PAUSE)


BAD_9A = "Bad: hardware is running {} which is older than the known minimum {} for this install.\n"
DEPENDENCIES = "Upgrade would fail because of version dependencies (consider -n)\n"
CANT_DETECT = "Can't detect dependencies. Old release file? Snapshot firmware? Consider '-n'\n"
UNKNOWN_BOARD = ("answer-match <query><resource name='board'/> => <state><resource name='board'>"
                 "<attribute name='architecture' value='vexa2.5'/></resource></state>")

# (what, vexasim options, imgflash options, release path, version report, error stream)
REFUSALS = [
    ("a failsafe release without -f", [], [], "vexa2_failsafe_36b.vexa", DEFAULT_VERSIONS,
     "Refusing to install a failsafe image unless -f is given\n"),
    ("a system release with -f", [], ["-f"], "vexa2_system_36b.vexa", DEFAULT_VERSIONS,
     "Refusing to install a system image when -f is given\n"),
    ("another family, named by its base name", [], [], "releases/new/vexa3_system_40a.vexa",
     DEFAULT_VERSIONS,
     "Architecture is vexa2.1, release filename is 'vexa3_system_40a.vexa'\n"
     "Release filename is not reasonable for this hardware.\n"),
    ("upper case passes the family test; 8z is below 9a",
     ["--fault", "version failsafe_image vexa2_failsafe_8z"], [], "VEXA2_system_36b.vexa",
     version_report("vexa2_system_36b", "vexa2_failsafe_8z"), BAD_9A.format("8z", "9a") + DEPENDENCIES),
    ("two rows apply on a vexa2 and the later one gives 33a",
     ["--profile", "vexa2", "--fault", "version system_image vexa2_system_32z"], ["-f"],
     "vexa2_failsafe_9a.vexa", version_report("vexa2_system_32z", "vexa2_failsafe_9a"),
     BAD_9A.format("32z", "33a") + DEPENDENCIES),
    ("a release below every row", ["--profile", "vexa1"], [], "vexa1_system_30z.vexa",
     version_report("vexa1_system_31a", "vexa1_failsafe_5a"), CANT_DETECT),
    ("an architecture outside the table", ["--fault", UNKNOWN_BOARD], [], "vexa2_system_36b.vexa",
     DEFAULT_VERSIONS, "Warning: unknown hardware type. Continuing anyway.\n" + CANT_DETECT),
    ("a running version without an underscore is 0 and blank",
     ["--fault", "version failsafe_image release9a"], [], "vexa2_system_36b.vexa",
     version_report("vexa2_system_36b", "release9a"), BAD_9A.format("0 ", "9a") + DEPENDENCIES),
    ("a number without a letter warns and stays blank",
     ["--fault", "version system_image vexa2_system_33"], ["-f"], "vexa2_failsafe_9a.vexa",
     version_report("vexa2_system_33", "vexa2_failsafe_9a"),
     "Warning: unable to scan version from: 33\n" + BAD_9A.format("33 ", "33a") + DEPENDENCIES),
    ("a release name without a version warns",
     [], [], "vexa2_system_.vexa", DEFAULT_VERSIONS,
     "Warning: unable to scan version from: \n" + CANT_DETECT),
    ("the running image is empty", ["--fault", "version failsafe_image"], [], "vexa2_system_37a.vexa",
     version_report("vexa2_system_36b", ""),
     "Upgrade would require booting to an 'empty' firmware image\n"),
]


class ReleaseChecks(unittest.TestCase):
    def test_each_refusal_comes_before_anything_is_changed(self):
        for what, sim_options, options, release, versions, err in REFUSALS:
            with self.subTest(what), Vexasim("-v", *sim_options) as sim:
                result = harness.run("imgflash", options + [sim.address, release])
                self.assertTrue(result.paused_in_die, result)
                self.assertEqual(result.out, versions)
                self.assertEqual(result.err, err + PAUSE)
                # The unit logs a connection on its own thread, maybe after imgflash ended.
                connections = 1 if "Refusing" in err else 2
                sim.wait_for_stderr("connected from", count=connections)
                log = sim.stderr()
                self.assertNotIn("<set", log)
                self.assertNotIn("<install", log)
                self.assertEqual(log.count("connected from"), connections, log)

    def test_verbose_traces_the_connections_of_the_checks(self):
        with Vexasim() as sim:
            result = harness.run("imgflash", ["-v", sim.address, "vexa2_failsafe_36b.vexa"])
        self.assertTrue(result.paused_in_die, result)
        self.assertEqual(harness.commands_sent(result.err)[3:],
                         ["<query><resource name='system_image'/></query>",
                          "<query><resource name='failsafe_image'/></query>", "<bye/>"])


class InstallWithoutRestart(harness.TempDirTest):
    """The unit already runs the failsafe image, so the first switch needs no restart."""

    def test_an_install_the_unit_refuses_leaves_it_in_the_other_image(self):
        path = write_release(self.dir, "vexa2_system_37a.vexa", b"CORRUPT")
        fault = "answer-match CORRUPT => <error>image check failed</error>"
        with Vexasim("--failsafe", "--fault", fault) as sim:
            result = harness.run("imgflash", [sim.address, path])
            self.assertTrue(result.paused_in_die, result)
            self.assertEqual(result.out, version_report("vexa2_system_36b", "vexa2_failsafe_9a"))
            self.assertEqual(result.err,
                             "Good: card is running 9a; which is at least the minimum 9a.\n"
                             "switching to failsafe\n"
                             f"installing software image {path}\n"
                             "error: \n[image check failed]\n\n"
                             "install failed\n" + PAUSE)
            self.assertEqual(image_attributes(sim.address, "failsafe_image")["busy"], "true")
            self.assertEqual(image_attributes(sim.address, "system_image")["version"],
                             "vexa2_system_36b")

    def test_an_empty_file_ends_at_the_read_check(self):
        empty = self.path("empty.vexa")
        open(empty, "wb").close()
        with Vexasim("--failsafe") as sim:
            result = harness.run("imgflash", ["-n", sim.address, empty])
        self.assertEqual(result.out, version_report("vexa2_system_36b", "vexa2_failsafe_9a"))
        head = f"switching to failsafe\ninstalling software image {empty}\n"
        self.assertTrue(result.err.startswith(
            head + "Assertion failed: result == 1, file imgflash, line "), result)
        self.assertEqual(result.status, harness.ABORT_STATUS)


class FilesRefusedBeforeTheSwitch(harness.TempDirTest):
    """The unit runs its system image: a file that cannot be opened, sized or sent whole
    is refused before the switch to the failsafe image, with nothing sent."""

    def test_files_that_cannot_be_installed(self):
        os.mkdir(self.path("releases"))
        cases = [
            ("a missing file", self.path("missing.vexa"), "unable to open software image file"),
            ("a directory", self.path("releases"), "unable to open software image file"),
            # An upload's length is an int: these were cut (4 GiB + 100 bytes became
            # 100) or not sized where a long is 32 bits.
            ("4 GiB and 100 bytes", sparse_file(self.path("vexa2_system_40a.vexa"), (4 << 30) + 100),
             "software image file is too large"),
            ("2.5 GB", sparse_file(self.path("vexa2_system_41a.vexa"), 2_500_000_000),
             "software image file is too large"),
        ]
        for what, path, message in cases:
            with self.subTest(what):
                with Vexasim("-v") as sim:
                    result = harness.run("imgflash", ["-n", sim.address, path])
                    failsafe = image_attributes(sim.address, "failsafe_image")
                    log = sim.stderr()
                self.assertTrue(result.paused_in_die, result)
                self.assertEqual(result.out, version_report("vexa2_system_36b", "vexa2_failsafe_9a"))
                self.assertEqual(result.err, message + "\n" + PAUSE)
                self.assertEqual(failsafe["busy"], "false")
                self.assertNotIn("<set", log)
                self.assertNotIn("<install", log)


if __name__ == "__main__":
    unittest.main()
