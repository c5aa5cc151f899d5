# SPDX-License-Identifier: BSD-2-Clause
"""vexasim's control protocol end to end: framing both ways, every query form, the
refusals, text resources followed by their text, and its command line."""

import os
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from vexasim import Client, Vexasim, attributes, frame, resource_attributes  # noqa: E402


class Framing(unittest.TestCase):
    def test_commands_cut_anywhere_are_answered_in_order(self):
        with Vexasim() as sim, Client(sim.address) as c:
            stream = (frame("<nop/>") + frame("<query><job id='self'/></query>") +
                      frame("<query><resource name='board'/></query>"))
            for i in range(0, len(stream), 7):      # in small pieces
                c.send_raw(stream[i:i + 7])
                time.sleep(0.001)
            self.assertEqual(c.read_message(), ("text/xml", "<ok/>"))
            self.assertRegex(c.read_message()[1], r"^<state><job id='ctrl\d+' owner='ctrl\d+'/></state>$")
            self.assertIn("<resource name='board'>", c.read_message()[1])

    def test_answers_are_framed_exactly(self):
        with Vexasim() as sim, Client(sim.address) as c:
            c.send("<nop/>")
            raw = b""
            while len(raw) < 45:
                raw += c.sock.recv(100)
            self.assertEqual(raw, b"Content-type: text/xml\r\nContent-length: 5\r\n\r\n<ok/>")

    def test_malformed_xml_is_refused_and_the_connection_stays_usable(self):
        bad = ["<nop", "<a><b></a></b>", "", "just text", "<nop/><nop/>", "<set name=x/>",
               "<" * 5000, "<a>" * 500 + "</a>" * 500]
        with Vexasim() as sim, Client(sim.address) as c:
            for body in bad:
                with self.subTest(body=body[:30]):
                    _, answer = c.command(body)
                    self.assertTrue(answer.startswith("<error>malformed command"), answer)
            self.assertEqual(c.command("<nop/>"), ([], "<ok/>"))

    def test_broken_framing_closes_only_that_connection(self):
        streams = [b"Content-type: text/xml\r\nContent-length: banana\r\n\r\n",
                   b"GET / HTTP/1.0\r\n\r\n",
                   b"Content-type: text/xml\r\nContent-length: 99999999\r\n\r\n",
                   b"x" * 5000]
        with Vexasim() as sim:
            for data in streams:
                with self.subTest(data=data[:30]):
                    with Client(sim.address) as c:
                        c.send_raw(data)
                        self.assertTrue(c.closed_by_peer())
            with Client(sim.address) as c:
                self.assertEqual(c.command("<nop/>"), ([], "<ok/>"))

    def test_other_content_types_are_refused(self):
        with Vexasim() as sim, Client(sim.address) as c:
            c.send("<nop/>", "text/html")
            self.assertIn("unsupported content type 'text/html'", c.next_answer()[1])
            c.send("data", "binary/file")
            self.assertIn("without an install", c.next_answer()[1])

    def test_bye_is_answered_and_ends_the_connection(self):
        with Vexasim() as sim, Client(sim.address) as c:
            self.assertEqual(c.command("<bye/>"), ([], "<ok/>"))
            self.assertTrue(c.closed_by_peer())

    def test_uploads_after_install(self):
        with Vexasim("--install-time", "100") as sim, Client(sim.address) as c:
            c.command("<set name='failsafe_image'><attribute name='locked' value='false'/></set>")
            c.send("<install name='failsafe_image'/>")
            c.send(bytes(range(256)) * 4000, "binary/filesystem")
            messages = [c.read_message()[1], c.read_message()[1]]
            self.assertEqual(messages, ["<ok/>", "<event><info reason='install_done' name='failsafe_image'/></event>"])
            c.send("<install name='start_script'/>")
            c.send("<script><set name='pcm1A'/></script>", "binary/file")
            self.assertEqual(c.next_answer(), ([], "<ok/>"))
            c.send("<query><resource name='start_script'/></query>")
            c.next_answer()
            self.assertEqual(c.read_message(), ("text/plain", "<script><set name='pcm1A'/></script>"))


class Queries(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Vexasim().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.sim.__exit__(None, None, None)

    def test_self_and_the_controller_give_the_clients_address(self):
        with Client(self.sim.address) as c:
            _, answer = c.command("<query><job id='self'/></query>")
            me = attributes(answer, "job")["id"]
            _, answer = c.command(f"<query><job id='{me}'/></query>")
            controller = attributes(answer, "controller")
            self.assertEqual(controller["ip_addr"], "127.0.0.1")
            self.assertEqual(int(controller["ip_port"]), c.sock.getsockname()[1])
            self.assertRegex(answer, r"^<state><controller [^<>]*/></state>$")

    def test_each_resource_answers_its_attributes(self):
        expected = {
            "board": ["architecture", "temperature"],
            "pcm1A": ["status", "tx_enabled", "monitoring", "framing", "code_violation"],
            "pcm4D": ["status"],
            "eth1": ["ip_addr"],
            "os": ["boot mode"],
            "cpu": ["load"],
            "system_image": ["busy", "version", "locked"],
            "failsafe_image": ["busy", "version", "locked"],
        }
        with Client(self.sim.address) as c:
            for name, keys in expected.items():
                with self.subTest(resource=name):
                    _, answer = c.command(f"<query><resource name='{name}'/></query>")
                    self.assertTrue(answer.startswith(f"<state><resource name='{name}'>"), answer)
                    names = [k for k, _ in resource_attributes(answer)]
                    for key in keys:
                        self.assertIn(key, names)
            _, answer = c.command("<query><resource name='eth1'/></query>")
            self.assertIn(("ip_addr", self.sim.address), resource_attributes(answer))
            _, answer = c.command("<query><resource name='system_image'/></query>")
            self.assertIn(("busy", "true"), resource_attributes(answer))

    def test_inventory_and_schedule(self):
        with Client(self.sim.address) as c, Client(self.sim.address) as other:
            _, inventory = c.command("<query><resource name='inventory'/></query>")
            spans = [f"pcm{card}{port}" for card in "1234" for port in "ABCD"]
            for name in ["board", "eth1", "os", "cpu", "system_log"] + spans:
                self.assertIn(f"<resource name='{name}'/>", inventory)
            me = attributes(c.command("<query><job id='self'/></query>")[1], "job")["id"]
            them = attributes(other.command("<query><job id='self'/></query>")[1], "job")["id"]
            _, schedule = c.command("<query><resource name='schedule'/></query>")
            self.assertIn(f"<job id='{me}' owner='{me}'/>", schedule)
            self.assertIn(f"<job id='{them}' owner='{them}'/>", schedule)

    def test_text_resources_are_followed_by_a_text_message(self):
        with Client(self.sim.address) as c:
            for name in ["system_log", "system_log_recent", "start_script", "application_log",
                         "application_log_recent", "standby_application_log", "standby_system_log"]:
                with self.subTest(resource=name):
                    c.send(f"<query><resource name='{name}'/></query>")
                    _, answer = c.next_answer()
                    kind, text = c.read_message()
                    self.assertEqual(kind, "text/plain")
                    self.assertIn(("size", str(len(text))), resource_attributes(answer))
            self.assertEqual(c.command("<nop/>"), ([], "<ok/>"), "nothing more follows")

    def test_refusals(self):
        cases = [
            ("<query><resource name='pcm9Z'/></query>", "unknown resource 'pcm9Z'"),
            ("<query><job id='m2mo99'/></query>", "no job with id 'm2mo99'"),
            ("<set name='pcm1A'><attribute name='colour' value='red'/></set>", "no attribute 'colour'"),
            ("<set name='pcm1A'><attribute name='status' value='on'/></set>", "bad value 'on'"),
            ("<new><mtp2_monitor  ip_addr='127.0.0.1' ip_port='9' tag='0'><pcm_source span='1A' "
             "timeslot='32'/></mtp2_monitor></new>", "bad timeslot '32'"),
            ("<new><mtp2_monitor  ip_addr='127.0.0.1' ip_port='9' tag='0'><pcm_source span='7Q' "
             "timeslot='1'/></mtp2_monitor></new>", "unknown span '7Q'"),
            ("<new><hovercraft/></new>", "unknown job type 'hovercraft'"),
            ("<delete id='ldmo4'/>", "no job with id 'ldmo4'"),
            ("<unmap name='pcm1A'/>", "not made by map"),
            ("<launch/>", "unknown command 'launch'"),
        ]
        with Client(self.sim.address) as c:
            for command, says in cases:
                with self.subTest(command=command):
                    _, answer = c.command(command)
                    self.assertRegex(answer, r"^<error>[^<>]+</error>$")
                    self.assertIn(says, answer)

    def test_set_enable_disable_reset(self):
        with Client(self.sim.address) as c:
            steps = [
                ("<set name='pcm3A'><attribute name='status' value='enabled'/>"
                 "<attribute name='framing' value='doubleframe'/></set>", "<ok/>"),
                ("<disable name='pcm3A'/>", "<ok/>"),
                ("<enable name='pcm3A'><attribute name='monitoring' value='true'/></enable>", "<ok/>"),
                ("<reset><resource name='pcm3A'/></reset>", "<ok/>"),
            ]
            for command, expected in steps:
                self.assertEqual(c.command(command)[1], expected)
            _, answer = c.command("<query><resource name='pcm3A'/></query>")
            values = dict(resource_attributes(answer))
            self.assertEqual((values["status"], values["framing"], values["monitoring"], values["l1_state"]),
                             ("enabled", "doubleframe", "true", "OK"))

    def test_large_log_text(self):
        with Vexasim("--log-bytes", 19999999) as sim, Client(sim.address, timeout=30) as c:
            c.send("<query><resource name='system_log'/></query>")
            _, answer = c.next_answer()
            kind, text = c.read_message()
            self.assertEqual((kind, len(text)), ("text/plain", 19999999))
            self.assertIn(("size", "19999999"), resource_attributes(answer))


class OpticalProfile(unittest.TestCase):
    def test_ports_paths_and_mapped_e1s(self):
        with Vexasim("--profile", "orla3.0") as sim, Client(sim.address) as c:
            _, answer = c.command("<query><resource name='board'/></query>")
            self.assertIn(("architecture", "orla3.0"), resource_attributes(answer))
            _, inventory = c.command("<query><resource name='inventory'/></query>")
            for name in ["sdh1", "sdh1:hop1_1", "sdh4:hop4_1", "pcm55"]:
                self.assertIn(f"<resource name='{name}'/>", inventory)
            self.assertNotIn("pcm1A", inventory)
            _, answer = c.command("<map target_type='pcm_source'><sdh_source name='sdh2:hop2_1:vc12_7'/></map>")
            made = attributes(answer, "resource")["name"]
            self.assertRegex(made, r"^pcm\d+$")
            self.assertEqual(c.command(f"<unmap name='{made}'/>")[1], "<ok/>")


class CommandLine(unittest.TestCase):
    def test_help_describes_every_option(self):
        result = harness.run("vexasim", ["--help"])
        self.assertEqual(result.status, 0)
        for option in ["--profile", "--rate", "--flood", "--seed", "--failsafe", "--alarm-every",
                       "--log-bytes", "--refuse-data", "--data-delay", "--data-from", "--fault",
                       "--scenario", "--verbose", "--help", "2089"]:
            self.assertIn(option, result.out)

    def test_wrong_command_lines(self):
        for args in ([], ["--profile", "vexa9", "127.0.0.2"], ["--wobble", "127.0.0.2"],
                     ["nowhere"], ["--fault", "explode", "127.0.0.2"]):
            with self.subTest(args=args):
                result = harness.run("vexasim", args)
                self.assertEqual(result.status, 2)
                self.assertIn("vexasim [options] <listen-address>", result.err)

    def test_an_address_in_use_is_reported(self):
        with Vexasim() as sim:
            result = harness.run("vexasim", [sim.address])
            self.assertEqual(result.status, 1)
            self.assertIn(f"cannot listen on {sim.address} port 2089", result.err)


if __name__ == "__main__":
    unittest.main()
