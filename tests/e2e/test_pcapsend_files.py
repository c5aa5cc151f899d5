# SPDX-License-Identifier: BSD-2-Clause
"""pcapsend end to end: captures written by Wireshark's tools, the drain sleep after the
summary, and the end after a send that fails (under both program names)."""

import re
import subprocess
import time
import unittest

import harness
from replay_e2e import (PAUSE, ConnectingUnit, RoundTripCase, epb, fcs16, fcslen, msu,
                        msu_payloads, pcapng, run_replay, summary, text2pcap, tshark_packets,
                        units, write_pcapng)
from vexasim import Vexasim


class OtherToolsFiles(harness.TempDirTest):
    def test_text2pcap_captures_converted_by_editcap(self):
        mtp2 = [msu(20), msu(40, 7), msu(9, 99)]
        mtp3 = [bytes(range(10)), bytes(range(70))]
        cases = [(140, [p + fcs16(p) for p in mtp2], mtp2),
                 (141, mtp3, [bytes([0, 1, min(len(p), 63)]) + p for p in mtp3])]
        for linktype, packets, expected in cases:
            with self.subTest(linktype=linktype):
                _, modern = text2pcap(self.dir, f"t{linktype}", linktype, packets)
                self.assertEqual(len(harness.tshark_fields(modern, ["frame.number"])), len(packets))
                with ConnectingUnit() as unit:
                    result = run_replay(unit, [modern, "1A", "16"])
                self.assertEqual(result.status, 0, result)
                self.assertEqual(units(unit.received()), expected)
                self.assertIn(f"Found link type {linktype} in capture file\n", result.err)

    def test_files_it_cannot_send(self):
        classic, _ = text2pcap(self.dir, "classic", 140, [msu(20)])
        _, lapd = text2pcap(self.dir, "lapd", 203, [bytes([0x00, 0x01, 0x01, 0x01])])
        cases = [(classic, "File looks like it's in classic PCAP format.\n"
                           "Convert it with 'tshark -r classic.pcap -w modern.pcap'\n\n"),
                 (lapd, "Found link type 203 in capture file\n"
                        "capture file has link type 203; only 140 (MTP-2) and 141 (MTP-3) "
                        "can be sent.\nIf it holds MTP-2 or MTP-3 packets all the same, set "
                        "its link type with 'editcap -T mtp2' or 'editcap -T mtp3'.\n")]
        for path, message in cases:
            with self.subTest(path=path):
                self.assertEqual(len(harness.tshark_fields(path, ["frame.number"])), 1)
                with ConnectingUnit() as unit:
                    result = run_replay(unit, [path, "1A", "16"])
                self.assertTrue(result.paused_in_die, result)
                self.assertTrue(result.err.endswith(message + PAUSE), result)
                self.assertEqual(unit.received(), b"")


class WhatTheFileSays(harness.TempDirTest):
    def test_sections_and_interface_blocks_are_read_as_they_are_written(self):
        """A section in the other byte order is read in its own (tshark reads it too),
        and an interface block's if_fcslen decides whether the MTP-2 packets end with
        an FCS, with a line when that overrides what -f says."""
        first, second, third = msu(20), msu(40, 7), msu(9, 99)
        with_fcs = [p + fcs16(p) for p in (first, second, third)]
        no_fcs = "(if_fcslen 0): they are sent whole, as with -f\n"
        fcs_off = "(if_fcslen 2): it is taken off, whatever -f says\n"
        cases = [
            ("a second section, big-endian",
             pcapng(140, with_fcs[:1]) + pcapng(140, with_fcs[1:], big_endian=True), [],
             with_fcs, [first, second, third], None),
            ("big-endian, then this machine's order again",
             pcapng(141, [second]) + pcapng(141, [third], big_endian=True) + pcapng(141, [first]),
             [], [second, third, first],
             [bytes([0, 1, min(len(p), 63)]) + p for p in (second, third, first)], None),
            ("no FCS, as the capture says (without -f)",
             pcapng(140, [first, second], idb_options=fcslen(0)), [], [first, second],
             [first, second], no_fcs),
            ("no FCS, in a big-endian section",
             pcapng(140, with_fcs[:1]) + pcapng(140, [third], big_endian=True,
                                                idb_options=fcslen(0, big_endian=True)),
             [], with_fcs[:1] + [third], [first, third], no_fcs),
            ("an FCS, as the capture says (against -f)",
             pcapng(140, with_fcs, idb_options=fcslen(2)), ["-f"], with_fcs,
             [first, second, third], fcs_off),
        ]
        for name, contents, options, packets, sent, line in cases:
            with self.subTest(name):
                path = self.path("c.pcapng")
                with open(path, "wb") as f:
                    f.write(contents)
                self.assertEqual(tshark_packets(path), packets)
                with ConnectingUnit() as unit:
                    result = run_replay(unit, options + [path, "1A", "16"])
                self.assertEqual(result.status, 0, result)
                self.assertEqual(units(unit.received()), sent)
                self.assertTrue(result.err.endswith(summary(sum(map(len, sent)))), result)
                if line:
                    self.assertEqual(result.err.count(line), 1, result)
                else:
                    self.assertNotIn("if_fcslen", result.err)


class DamagedFile(RoundTripCase):
    def test_what_came_before_the_damage_is_sent(self):
        """A block whose total length is no multiple of 4, differs from its closing
        one, or runs past the end of the file: the packets before it reach the line
        (the batch that holds them is sent before the stop), then the replay stops
        with a message naming the block's offset and a failure status. tshark finds
        the same packets before the same damage. A second replay of one MSU then shows
        that nothing else of the damaged file reached the line before it."""
        before = [msu(20, i) + b"\0\0" for i in range(5)]
        head = pcapng(140, before)
        damaged_unit = msu(30, 0x50) + b"\0\0"
        damage = ("PCAP file is damaged: the block of type 0x00000006 at offset "
                  f"{len(head)} gives a total length of ")
        cases = [
            ("no multiple of 4", epb(damaged_unit, total=66) + epb(msu(9)),
             "66, not a multiple of 4"),
            ("the closing total length differs", epb(damaged_unit, closing=60) + epb(msu(9)),
             "64, but 60 at its end"),
            ("the last block runs past the end", epb(damaged_unit, total=200),
             "200, but the file ends 64 bytes into it"),
        ]
        last = msu(12, 0x70)
        write_pcapng(self.path("last"), 140, [last + b"\0\0"])
        self.assertEqual(msu_payloads(self.path("last"), 140), [last[3:]])
        with Vexasim("--rate", "2000") as sim:
            for timeslot, (name, blocks, length) in enumerate(cases, 20):
                with self.subTest(name):
                    path = self.path(f"damaged{timeslot}")
                    with open(path, "wb") as f:
                        f.write(head + blocks)
                    done = subprocess.run([harness.tshark(), "-r", path, "-T", "fields", "-e",
                                           "frame.number"], capture_output=True, timeout=60)
                    self.assertEqual(done.stdout.decode().split(), ["1", "2", "3", "4", "5"])
                    self.assertRegex(done.stderr.decode(), "damaged or corrupt|cut short")
                    (replay, after), second = self.replays_captured(
                        sim, [path, self.path("last")], len(before) + 1, timeslot,
                        replay=self.until_on_the_line(sim, timeslot, path, len(before)))
                    self.assertTrue(replay.paused_in_die, replay)
                    self.assertTrue(replay.err.endswith(damage + length + "\n" + PAUSE), replay)
                    self.assertEqual(after.status, 0, after)
                    self.assertEqual(msu_payloads(second, 140),
                                     [p[3:-2] for p in before] + [last[3:]])

    def until_on_the_line(self, sim, timeslot, damaged, count):
        """A replay in which the damaged file's pcapsend is held in die's pause, as a user
        reading its message holds it, until the second capture has its `count` packets:
        the unit's frame-relay job ends with pcapsend's connection, and a loaded machine
        may not have put every frame on the line by the time the pause begins."""
        def replay(capture, second):
            args = [sim.address, capture, "1A", str(timeslot)]
            if capture != damaged:
                return harness.run("pcapsend", args)
            running = harness.Running("pcapsend", args, interrupt_pause=False)
            self.assertTrue(running.wait_for_stderr(PAUSE), running.stderr_so_far())
            end = time.monotonic() + 15
            while len(msu_payloads(second, 140)) < count and time.monotonic() < end:
                time.sleep(0.1)
            running.interrupt()
            return running.finish()
        return replay


class Drain(harness.TempDirTest):
    def test_one_second_per_whole_7000_bytes_plus_one(self):
        """MTP-3 packets of 277 bytes are units of 280: 25 of them make 7000 bytes."""
        cases = [(6999, [bytes(277)] * 24 + [bytes(276)], 1.0), (7000, [bytes(277)] * 25, 2.0)]
        for total, packets, seconds in cases:
            with self.subTest(total=total):
                write_pcapng(self.path("c"), 141, packets)
                with ConnectingUnit() as unit:
                    args = [unit.address, self.path("c"), "1A", "16"]
                    running = harness.Running("pcapsend", args)
                    self.assertTrue(running.wait_for_stderr(summary(total)), running.stderr_so_far())
                    start = time.monotonic()
                    result = running.finish()
                    slept = time.monotonic() - start
                self.assertEqual(result.status, 0, result)
                self.assertEqual(len(units(unit.received())), len(packets))
                self.assertGreater(slept, seconds - 0.1)
                self.assertLess(slept, seconds + 0.7)


class FailedSend(harness.TempDirTest):
    def test_the_unit_closing_the_data_connection_stops_the_replay(self):
        # 8 MB: more than the system's largest send buffer (4 MB) takes before the
        # unit's close is noticed, however fast pcapsend hands its batches over.
        packets = [msu(40, i) + b"\0\0" for i in range(200000)]
        write_pcapng(self.path("c"), 140, packets)
        for program in ("pcapsend", "pcapfeed"):
            with self.subTest(program=program):
                with ConnectingUnit(close_at_once=True) as unit:
                    result = run_replay(unit, [self.path("c"), "1A", "16"], program=program)
                self.assertTrue(result.paused_in_die, result)
                self.assertRegex(result.err, r"sending to the VEXA failed: -?\d+ of \d+ bytes sent "
                                             rf"\(result == length \+ 2, file {program}\)\n"
                                 + re.escape(PAUSE) + "$")
                self.assertNotIn("packet bytes replayed", result.err)


class ReadError(harness.TempDirTest):
    READ_SIZE = 256 * 1024   # pcapsend reads its capture this much at a time
    HEADERS = 48             # the section header and interface blocks of pcapng()

    def capture(self, block_at):
        """MSUs of 44 bytes with their FCS (blocks of 76 bytes), the first one sized so
        that a block starts at `block_at`; and how many packets lie before that block."""
        before = (block_at - self.HEADERS - 32 - 16) // 76
        first = block_at - self.HEADERS - 32 - before * 76
        packets = [msu(first - 2) + b"\0\0"] + [msu(42, i) + b"\0\0" for i in range(before + 2000)]
        write_pcapng(self.path("c"), 140, packets)
        self.assertEqual(len(harness.tshark_fields(self.path("c"), ["frame.number"])), len(packets))
        return before + 1

    def test_a_read_error_is_not_the_end_of_the_capture(self):
        """The file's second read fails (an LD_PRELOAD shim) where a block starts or
        inside a block's fixed part: the frames read before it are sent, and the replay
        stops through die instead of reporting a complete replay."""
        cases = [("at a block start", self.READ_SIZE),
                 ("inside a packet block's fixed part", self.READ_SIZE - 12)]
        env = harness.shim_environment({"VEXA_FAIL": "read:2"})
        for what, block_at in cases:
            with self.subTest(what):
                sent = self.capture(block_at)
                with ConnectingUnit() as unit:
                    args = [unit.address, self.path("c"), "1A", "16"]
                    result = harness.run("pcapsend", args, timeout=30, env=env)
                self.assertTrue(result.paused_in_die, result)
                self.assertTrue(result.err.endswith(
                    f"reading the PCAP file failed at offset {self.READ_SIZE}\n" + PAUSE), result)
                self.assertNotIn("packet bytes replayed", result.err)
                self.assertEqual(len(units(unit.received())), sent)


if __name__ == "__main__":
    unittest.main()
