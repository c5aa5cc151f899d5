# SPDX-License-Identifier: BSD-2-Clause
"""Captures through vexa-extcap run by tshark from the simulated unit: decoded with
no preference set, and ended by tshark with no process or job left behind."""

import time
import unittest

import harness
from extcap_e2e import ScratchWireshark, capture_args
from vexasim import Client, Vexasim


def monitor_jobs(address):
    """The unit's jobs that are not control connections."""
    with Client(address) as client:
        _, schedule = client.command("<query><resource name='schedule'/></query>")
    return [job for job in schedule.split("<job ")[1:] if "ctrl" not in job.split("'")[1]]


class Capture(ScratchWireshark):
    def test_captures_decoded_with_no_preference(self):
        def decoded(rows):
            return any(row[1] for row in rows)

        def no_fisu(rows):
            return all(row[1] not in ("", "0") for row in rows)

        cases = [
            # dialog options, channels, a field of the decoded packets, what it must show
            ([], "1A 16", "isup.message_type", decoded),
            ([("dropfisu", "true")], "1A 2A 16", "mtp2.li", no_fisu),
            ([("protocol", "lapd")], "1B 16", "q931.message_type", decoded),
            # the log's steps at info level stay off tshark's error output
            ([("loglevel", "info")], "1A 16", "isup.message_type", decoded),
        ]
        for extra, channels, field, check in cases:
            with self.subTest(extra=extra), Vexasim() as sim:
                done = self.tshark(capture_args(sim.address, channels, extra))
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertNotIn(b"Error by extcap pipe", done.stderr)
                rows = harness.tshark_fields(self.path("out.pcapng"),
                                             ["frame.protocols", field])
                self.assertEqual(len(rows), 20)
                self.assertTrue(check(rows), rows)
                self.assertFalse(any("malformed" in row[0] for row in rows), rows)

    def test_nothing_left_after_the_capture(self):
        with Vexasim("--rate", "10") as sim:
            tshark = self.start_tshark(capture_args(sim.address, "1A 16"))
            deadline = time.monotonic() + 10
            while not monitor_jobs(sim.address) and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(len(monitor_jobs(sim.address)), 1, "the capture's job runs")
            self.assertTrue(self.running_copies())
            _, err = tshark.communicate(timeout=60)
            self.assertEqual(tshark.returncode, 0, err)
            self.assertNotIn(b"Error by extcap pipe", err)
            self.wait_until_stopped(monitor_jobs, sim.address)
            self.assertEqual(self.running_copies(), [])
            self.assertEqual(monitor_jobs(sim.address), [])
        self.assertEqual(len(harness.tshark_fields(self.path("out.pcapng"), ["frame.number"])), 20)


if __name__ == "__main__":
    unittest.main()
