# SPDX-License-Identifier: BSD-2-Clause
"""sigtap's command line, run as the real binary: usage text, refusals and the
channel listing. Nothing listens on the unit addresses used here, so a valid command
line ends with "Unable to connect to the VEXA. Giving up." after the listing."""

import os
import unittest

import harness

EXPECTED_DIR = os.path.join(os.path.dirname(__file__), "expected")
with open(os.path.join(EXPECTED_DIR, "sigtap_usage.txt")) as f:
    USAGE_REST = f.read().split("\n", 1)[1]
PAUSE = harness.PAUSE
NO_UNIT = "Unable to connect to the VEXA. Giving up.\n" + PAUSE


class Usage(unittest.TestCase):
    CASES = [
        [],
        ["10.0.0.1"],
        ["10.0.0.1", "1A"],
        ["-x", "10.0.0.1", "1A", "1", "f"],
        ["-", "10.0.0.1", "1A", "1", "f"],
        ["-a"],
        ["-a", "5", "10.0.0.1", "1A", "1", "f"],
        ["-a", "x:5", "10.0.0.1", "1A", "1", "f"],
        ["-b", "fast", "10.0.0.1", "1A", "1", "f"],
        ["-n", "forever", "10.0.0.1", "1A", "1", "f"],
        ["-n", "packets:", "10.0.0.1", "1A", "1", "f"],
        ["-p", "isup", "10.0.0.1", "1A", "1", "f"],
        ["-t", "utc=maybe", "10.0.0.1", "1A", "1", "f"],
        ["-v", "-c", "-s", "10.0.0.1", "1A"],
        ["-p"],
    ]

    def test_usage_text_and_status(self):
        for args in self.CASES:
            with self.subTest(args=args):
                result = harness.run("sigtap", args)
                harness.assert_usage(self, result, "sigtap", USAGE_REST)


class Refusals(unittest.TestCase):
    def check_die(self, args, expected_stderr):
        result = harness.run("sigtap", args)
        self.assertTrue(result.paused_in_die, result)
        self.assertEqual(result.err, expected_stderr)
        self.assertEqual(result.stdout, b"")

    def test_die_messages(self):
        a = "10.0.0.1"
        cases = [
            ([a, "1A", "16"], "No timeslots given (or, perhaps, no output filename given).\n"),
            ([a, "16", "out"],
             "Must specify at least one E1/T1 or SDH interface, e.g. '1A'. Abort.\n"),
            ([a, "1A", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,"
                       "27,28,29,30,31,1", "out"],
             "Too many timeslots specified. Abort.\n"),
            ([a, "1A", "1-31,1-31", "out"], "Too many timeslots specified. Abort.\n"),
            # 32 pieces are refused before the first (bad) one is read
            ([a, "1A", ",".join(str(ts) for ts in range(32)), "out"],
             "Too many timeslots specified. Abort.\n"),
            ([a, "1A", "x", "out"], "Got x when expecting a timeslot. Abort.\n"),
            ([a, "1A", "1,,2", "out"], "Got  when expecting a timeslot. Abort.\n"),
            ([a, "1A", "0000001", "out"], "Got 0000001 when expecting a timeslot. Abort.\n"),
            ([a, "1A", "5-3", "out"], "timeslot range 5-3 in unexpected format.Abort.\n"),
            ([a, "1A", "-5", "out"], "Timeslot outside expected range 1..31. Abort.\n"),
            ([a, "1A", "0", "out"], "Timeslot outside expected range 1..31. Abort.\n"),
            ([a, "1A", "31-40", "out"], "Timeslot outside expected range 1..31. Abort.\n"),
            ([a, "1A", "1", "1A", "1", "out"], "Input 1A:1 was specified twice. Abort.\n"),
            ([a, "1A", "1", "1", "out"], "Input 1A:1 was specified twice. Abort.\n"),
            ([a, "1A", "2A", "1-3", "2A", "3", "out"], "Input 2A:3 was specified twice. Abort.\n"),
            ([a, "1A", "1", "sdh2", "out"], "Got sdh2 when expecting a timeslot. Abort.\n"),
            ([a, "pcm" + "A" * 14, "1", "out"],
             "Span name pcm" + "A" * 14 + " is longer than 16 characters. Abort.\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.check_die(args, message + PAUSE)

    def test_too_many_interfaces_in_one_group(self):
        spans = [f"{i}A" for i in range(129)]
        self.check_die(["10.0.0.1"] + spans + ["1", "out"], "Too many interfaces given\n" + PAUSE)

    def test_401st_channel(self):
        args = ["10.0.0.1"]
        for span in range(13):
            args += [f"{span}B"] + [str(ts) for ts in range(1, 32)]
        args += ["5C", "1", "2", "3", "4", "5", "out"]   # 403 channels
        result = harness.run("sigtap", args)
        self.assertTrue(result.paused_in_die)
        self.assertEqual(result.err,
                         "Attempted to start too many signalling channels. Abort.\n" + PAUSE)

    def test_file_name_of_51_characters(self):
        result = harness.run("sigtap", ["10.0.0.1", "1A", "1", "f" * 51])
        self.assertEqual(result.err, "monitoring 1A:1 interface_id=0\n"
                                     "output filename is ridiculously long\n" + PAUSE)


class Listing(unittest.TestCase):
    def test_channel_listing_then_connect(self):
        unit = harness.unused_address()
        full = ",".join(str(ts) for ts in list(range(1, 16)) + list(range(17, 32)))
        cases = [
            ([], ["1A", "2A", "1", "2", "3", "out"],
             ["1A:1", "2A:1", "1A:2", "2A:2", "1A:3", "2A:3"]),
            ([], ["1A", "1", "2A", "2", "3A", "3", "4", "out"], ["1A:1", "2A:2", "3A:3", "3A:4"]),
            ([], ["1A", "1-15,17-31", "out"], ["1A:" + full]),
            ([], ["1A", "1-3,2", "out"], ["1A:1,2,3,2"]),
            (["-p", "aal5"], ["sdh1:hop1_1", "out.pcapng"], ["sdh1:hop1_1:0"]),
            (["-p", "aal2"], ["sdh1:hop1_1", "sdh2:hop1_1", "out"], ["sdh1:hop1_1:0"]),
            ([], ["1A", "1", "f" * 50], ["1A:1"]),
            (["-f", "anything", "-n", "500"], ["1A", "16x", "-"], ["1A:16"]),
            ([], ["1A", "2", "-B", "3", "out"], ["1A:2", "-B:3"]),   # no options after the address
        ]
        for opts, args, channels in cases:
            with self.subTest(args=args):
                argv = opts + [unit] + args
                result = harness.run("sigtap", argv)
                listing = "".join(f"monitoring {c} interface_id={i}\n"
                                  for i, c in enumerate(channels))
                self.assertEqual(result.err, listing + NO_UNIT)
                self.assertEqual(result.stdout, b"")


if __name__ == "__main__":
    unittest.main()
