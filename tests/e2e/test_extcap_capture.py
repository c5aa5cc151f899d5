"""Captures through vexa-extcap from the simulated unit: decoded by tshark with no
preference set, and ended cleanly by tshark or by a termination request, with
every packet written and no process or job left behind."""

import os
import signal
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
        ]
        for extra, channels, field, check in cases:
            with self.subTest(extra=extra), Vexasim() as sim:
                done = self.tshark(capture_args(sim.address, channels, extra))
                self.assertEqual(done.returncode, 0, done.stderr)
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
            deadline = time.monotonic() + 5
            while (self.running_copies() or monitor_jobs(sim.address)) \
                    and time.monotonic() < deadline:
                time.sleep(0.1)
            self.assertEqual(self.running_copies(), [])
            self.assertEqual(monitor_jobs(sim.address), [])
        self.assertEqual(len(harness.tshark_fields(self.path("out.pcapng"), ["frame.number"])), 20)

    def test_termination_request_ends_with_every_packet_written(self):
        out = self.path("direct.pcapng")
        with Vexasim("--rate", "200") as sim:
            extcap = harness.Running("vexa-extcap", [
                "--capture", "--extcap-interface", "vexa", "--fifo", out,
                "--unit", sim.address, "--channels", "1A 2A 16"])
            deadline = time.monotonic() + 10
            while (not os.path.exists(out) or os.path.getsize(out) < 2000) \
                    and time.monotonic() < deadline:
                time.sleep(0.05)
            extcap.proc.send_signal(signal.SIGTERM)
            result = extcap.finish()
        self.assertEqual(result.status, 0, result)
        self.assertEqual(result.stderr, b"")
        rows = harness.tshark_fields(out, ["frame.interface_id", "frame.len"])
        self.assertGreater(len(rows), 20)
        self.assertEqual({row[0] for row in rows}, {"0", "1"})


if __name__ == "__main__":
    unittest.main()
