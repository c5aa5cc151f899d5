# SPDX-License-Identifier: BSD-2-Clause
"""vexasim's firmware behaviour over real connections: a reset of the cpu drops every
connection, refuses new ones for the restart time and brings the unit back in the
image its boot mode chose (the failsafe image announcing itself and refusing jobs);
a written image is answered ok and reported done after the install time, in the
order the fault script gives."""

import socket
import time
import unittest

from vexasim import Client, Vexasim, resource_attributes

SET_BOOT_MODE = "<set name='os'><attribute name='boot mode' value='{}'/></set>"
RESET_CPU = "<reset><resource name='cpu'/></reset>"
TONE_DETECTOR = "<new><tone_detector><pcm_source span='1A' timeslot='3'/></tone_detector></new>"


def wait_until_accepting(address, limit=20):
    """Seconds until the unit accepts a connection again; every attempt before is refused."""
    start = time.monotonic()
    while time.monotonic() - start < limit:
        try:
            socket.create_connection((address, 2089), timeout=2).close()
            return time.monotonic() - start
        except ConnectionRefusedError:
            time.sleep(0.05)
    raise AssertionError("the unit did not come back")


def busy(client, image):
    _, answer = client.command(f"<query><resource name='{image}'/></query>")
    return dict(resource_attributes(answer))["busy"]


class Restart(unittest.TestCase):
    def restart_into(self, sim, mode, bystander):
        with Client(sim.address) as client:
            self.assertEqual(client.command(SET_BOOT_MODE.format(mode))[1], "<ok/>")
            self.assertEqual(client.command(RESET_CPU), ([], "<ok/>"))
            self.assertTrue(client.closed_by_peer(3))
        self.assertTrue(bystander.closed_by_peer(3), "every connection is dropped")
        down = wait_until_accepting(sim.address)
        self.assertGreater(down, 1.0, "new connections are refused while it restarts")

    def test_the_unit_comes_back_in_the_chosen_image(self):
        with Vexasim("--restart-time", "1500") as sim:
            with Client(sim.address) as bystander:
                bystander.command("<nop/>")
                self.restart_into(sim, "failsafe", bystander)
            with Client(sim.address) as failsafe:
                events, answer = failsafe.command("<nop/>")
                self.assertEqual((events, answer),
                                 (["<event><info reason='failsafe_mode'/></event>"], "<ok/>"))
                self.assertEqual(busy(failsafe, "failsafe_image"), "true")
                self.assertEqual(busy(failsafe, "system_image"), "false")
                _, refused = failsafe.command(TONE_DETECTOR)
                self.assertTrue(refused.startswith("<error>"), refused)
                self.restart_into(sim, "normal", failsafe)
            with Client(sim.address) as system:
                self.assertEqual(system.command("<nop/>"), ([], "<ok/>"))
                self.assertEqual(busy(system, "system_image"), "true")
                _, job = system.command(TONE_DETECTOR)
                self.assertTrue(job.startswith("<job"), job)


class InstallReport(unittest.TestCase):
    def test_the_report_comes_after_the_install_time_in_the_scripted_order(self):
        unlock = "<set name='failsafe_image'><attribute name='locked' value='false'/></set>"
        report = "<event><info reason='install_done' name='failsafe_image'/></event>"
        for faults, order in (([], ["<ok/>", report]),
                              (["--fault", "install-done-first"], [report, "<ok/>"])):
            with self.subTest(order=order), Vexasim("--install-time", "400", *faults) as sim:
                with Client(sim.address) as client:
                    self.assertEqual(client.command(unlock), ([], "<ok/>"))
                    client.send("<install name='failsafe_image'/>")
                    client.send(b"vexa2_failsafe_10a.vexa\nimage", "binary/filesystem")
                    start = time.monotonic()
                    first = client.read_message()[1]
                    first_after = time.monotonic() - start
                    second = client.read_message()[1]
                    second_after = time.monotonic() - start
                    self.assertEqual([first, second], order)
                    self.assertGreater(second_after, 0.35)
                    if order[0] == "<ok/>":
                        self.assertLess(first_after, 0.3, "the ok comes at once")
                    _, answer = client.command("<query><resource name='failsafe_image'/></query>")
                    self.assertIn(("version", "vexa2_failsafe_10a"), resource_attributes(answer))


if __name__ == "__main__":
    unittest.main()
