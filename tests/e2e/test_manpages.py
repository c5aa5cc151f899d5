"""The manual pages: every page renders without a groff warning, and every program
of the suite that is built has one."""

import glob
import os
import subprocess
import unittest

import harness

MAN_DIR = os.path.join(os.path.dirname(__file__), "..", "..", "man")
PROGRAMS = ["sigtap", "pcapsend", "pcapfeed", "imgflash", "dchanterm", "tsinject", "crosslink",
            "digitwatch", "resattr", "taskinfo", "bootcfg", "cmdsend", "alertfeed", "vexasim",
            "vexa-extcap"]


class ManualPages(unittest.TestCase):
    def test_every_page_renders_cleanly(self):
        pages = sorted(glob.glob(os.path.join(MAN_DIR, "*.1")))
        self.assertEqual(sorted(os.path.basename(p)[:-2] for p in pages), sorted(PROGRAMS))
        for page in pages:
            with self.subTest(page=os.path.basename(page)):
                done = subprocess.run(["groff", "-man", "-ww", "-z", page],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual(done.returncode, 0)
                self.assertEqual(done.stderr.decode(), "")

    def test_the_fcs_is_explained_where_it_matters(self):
        cases = [
            ("sigtap.1", r"\-o mtp2.capture_contains_frame_check_sequence:TRUE"),
            ("vexa-extcap.1", "MTP\\-2 packets are written without the unit's 2\\-byte FCS"),
        ]
        for page, text in cases:
            with self.subTest(page=page):
                with open(os.path.join(MAN_DIR, page)) as f:
                    self.assertIn(text, f.read())

    def test_every_built_program_has_a_page(self):
        built = [p for p in PROGRAMS if os.path.exists(harness.binary(p))]
        self.assertIn("sigtap", built)
        for program in built:
            self.assertTrue(os.path.exists(os.path.join(MAN_DIR, program + ".1")), program)


if __name__ == "__main__":
    unittest.main()
