# SPDX-License-Identifier: BSD-2-Clause
"""pcapsend end to end against a scripted unit that takes the data connection: the
exact frames on it, the units that are skipped, the options, and frames handed on
while the capture is still being written."""

import os
import threading
import time
import unittest

import harness
from replay_e2e import (FISU, LSSU, ConnectingUnit, fcs16, msu, pcapng, run_replay, summary,
                        units, write_pcapng)


class Frames(harness.TempDirTest):
    def replay(self, linktype, packets, options=()):
        write_pcapng(self.path("c"), linktype, packets)
        self.assertEqual(len(harness.tshark_fields(self.path("c"), ["frame.number"])), len(packets))
        with ConnectingUnit() as unit:
            result = run_replay(unit, list(options) + [self.path("c"), "1A", "16"])
        self.assertEqual(result.status, 0, result)
        return result, unit.received()

    def test_an_mtp3_packet_of_ten_bytes(self):
        message = bytes(range(0x85, 0x8F))
        result, stream = self.replay(141, [message])
        self.assertEqual(stream, bytes([0x00, 0x11, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x0A])
                         + message)
        self.assertTrue(result.err.endswith("Found link type 141 in capture file\n"
                                            + summary(13)), result)

    def test_only_msus_are_sent_and_the_replay_goes_on(self):
        """The unit's own MTP-2 puts FISUs and LSSUs in every capture: a unit whose MTP-2
        header, as sent, has a length indicator (its low six bits) below 3 is never
        sent, whatever its length, and the replay goes on past it to the end; every
        MSU is sent, and the total counts only what was sent."""
        first, second, shortest = msu(20), msu(9, 0x40), msu(6)
        lssu_two_octets = bytes([0x81, 0x82, 0x02, 0x03, 0x00])   # SIOS, two-octet field
        spare_bits = bytes([0x81, 0x82, 0xC2, 0x01, 0x00])       # LI 2 under spare bits
        msu_spare_bits = bytes([0x81, 0x82, 0xC4, 0x03, 0x11, 0x22, 0x33])
        empty = b"\x81\x82"   # no longer than an FCS: an empty unit
        mtp3_lssu = bytes([0x03, 0x01])   # 00 01 02 03 01 once the header is in front
        cases = [
            ("FISUs and LSSUs between MSUs", 140, [FISU, LSSU, first, FISU, second, LSSU],
             [first, second]),
            ("an LSSU of two status octets; spare bits over the length indicator", 140,
             [lssu_two_octets, first, spare_bits, shortest, msu_spare_bits],
             [first, shortest, msu_spare_bits]),
            ("MTP-3 packets of 2 bytes or less are LSSUs and FISUs once sent", 141,
             [mtp3_lssu, bytes([0x05]), bytes([0x83, 0x01, 0x02]), bytes(range(10))],
             [bytes([0, 1, 3, 0x83, 0x01, 0x02]), bytes([0, 1, 10]) + bytes(range(10))]),
        ]
        for name, linktype, units_in_file, sent in cases:
            with self.subTest(name):
                packets = units_in_file if linktype == 141 else [u + fcs16(u) for u in units_in_file]
                if linktype == 140:
                    packets.insert(3, empty)
                result, stream = self.replay(linktype, packets)
                self.assertEqual(units(stream), sent)
                self.assertTrue(result.err.endswith(summary(sum(map(len, sent)))), result)

    def test_options_count_by_their_second_character(self):
        unit = msu(20)
        cases = [([], False, unit), (["-vf"], True, unit), (["-v", "-f"], True, unit + b"\xAA\xBB"),
                 (["-f"], False, unit + b"\xAA\xBB"), (["-fv"], False, unit + b"\xAA\xBB"),
                 (["-verbose"], True, unit)]
        for options, verbose, sent in cases:
            with self.subTest(options=options):
                result, stream = self.replay(140, [unit + b"\xAA\xBB"], options)
                self.assertEqual(units(stream), [sent])
                self.assertEqual("VEXA command: <nop/>\n" in result.err, verbose, result)

    def test_frames_are_handed_on_before_the_reader_waits(self):
        """Read from a FIFO that is still being written, every frame of what has come
        so far reaches the unit before the program waits for more."""
        packets = [msu(20, i) + b"\0\0" for i in range(10)]
        whole = pcapng(140, packets)
        head = pcapng(140, packets[:5])
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        seen_while_waiting = []

        def write_in_two_parts(unit):
            with open(fifo, "wb", buffering=0) as f:
                f.write(head)
                end = time.monotonic() + 10
                while len(unit.received()) < 5 * 26 and time.monotonic() < end:
                    time.sleep(0.01)
                seen_while_waiting.append(len(unit.received()))
                f.write(whole[len(head):])

        with ConnectingUnit() as unit:
            writer = threading.Thread(target=write_in_two_parts, args=(unit,), daemon=True)
            writer.start()
            result = run_replay(unit, [fifo, "1A", "16"])
            writer.join(10)
        self.assertEqual(result.status, 0, result)
        self.assertEqual(seen_while_waiting, [5 * 26])
        self.assertEqual(units(unit.received()), [p[:-2] for p in packets])


if __name__ == "__main__":
    unittest.main()
