# SPDX-License-Identifier: BSD-2-Clause
"""vexasim's scripted faults end to end: replaced answers, raw bytes, connections closed
in the middle of a message, failsafe announcements, refused, delayed, misaddressed and
cut-short data connections, control connections hung up on, events on a schedule; and
hostile input that must not stop it."""

import os
import random
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from vexasim import Client, DataListener, Vexasim, attributes, frame, is_event, resource_attributes  # noqa: E402

_other_addresses = harness.loopback_addresses()


def monitor(port, tag=0, ts=16):
    return (f"<new><mtp2_monitor  ip_addr='127.0.0.1' ip_port='{port}' tag='{tag}'>"
            f"<pcm_source span='1A' timeslot='{ts}'/></mtp2_monitor></new>")


def job_id(answer):
    found = attributes(answer, "job")
    assert found and "id" in found, answer
    return found["id"]


def records_until_closed(conn, timeout=10):
    """Every record (2-byte length + signal unit) that arrives until the unit closes the
    connection; fails on a partial record at the end or if it stays open."""
    conn.settimeout(timeout)
    data = b""
    end = time.monotonic() + timeout
    while True:
        if time.monotonic() > end:
            raise AssertionError(f"still open after {timeout} s and {len(data)} bytes")
        chunk = conn.recv(65536)
        if not chunk:
            break
        data += chunk
    units = []
    while data:
        if len(data) < 2 or len(data) - 2 < int.from_bytes(data[:2], "big"):
            raise AssertionError(f"a partial record after {len(units)} whole ones: {data!r}")
        n = int.from_bytes(data[:2], "big")
        units.append(data[2:2 + n])
        data = data[2 + n:]
    return units


def read_exactly(sock, count, timeout=5):
    sock.settimeout(timeout)
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


class Answers(unittest.TestCase):
    def test_the_nth_message_gets_the_scripted_answer_and_is_not_run(self):
        with Vexasim("--fault", "answer 2 <error>scripted refusal</error>") as sim:
            for _ in range(2):        # numbered on each connection
                with Client(sim.address) as c:
                    self.assertEqual(c.command("<nop/>")[1], "<ok/>")
                    data = DataListener()
                    self.assertEqual(c.command(monitor(data.port))[1], "<error>scripted refusal</error>")
                    self.assertNotIn("m2mo", c.command("<query><resource name='schedule'/></query>")[1])
                    data.close()

    def test_matching_commands_get_the_scripted_answer(self):
        with Vexasim("--fault", "answer-match name='board' => <state><resource name='board'>"
                     "<attribute name='architecture' value='vexa99'/></resource></state>") as sim, \
                Client(sim.address) as c:
            for _ in range(2):
                _, answer = c.command("<query><resource name='board'/></query>")
                self.assertEqual(resource_attributes(answer), [("architecture", "vexa99")])
            self.assertEqual(c.command("<nop/>")[1], "<ok/>")

    def test_raw_bytes_are_sent_as_given(self):
        with Vexasim("--fault", "raw 1 Content-type: text/html\\r\\nContent-length: 2\\r\\n\\r\\n\\x00\\xff") as sim, \
                Client(sim.address) as c:
            c.send("<nop/>")
            expected = b"Content-type: text/html\r\nContent-length: 2\r\n\r\n\x00\xff"
            self.assertEqual(read_exactly(c.sock, len(expected)), expected)
            self.assertEqual(c.command("<nop/>")[1], "<ok/>")

    def test_close_in_the_middle_of_a_message(self):
        for fault, expected in (("close 2", b"Content-type: text/xml\r\nContent-length: 100\r\n\r\n<state><res"),
                                ("close-match bye => Content-type: text/x", b"Content-type: text/x")):
            with self.subTest(fault=fault):
                with Vexasim("--fault", fault) as sim, Client(sim.address) as c:
                    self.assertEqual(c.command("<nop/>")[1], "<ok/>")
                    c.send("<bye/>")
                    self.assertEqual(read_exactly(c.sock, 1000), expected)
                    self.assertTrue(c.closed_by_peer())

    def test_a_scenario_file(self):
        path = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"vexasim-scenario-{os.getpid()}")
        with open(path, "w") as f:
            f.write("# first a refusal, then the failsafe notice on each connection\n"
                    "answer 3 <error>third</error>\n"
                    "failsafe\n")
        self.addCleanup(os.remove, path)
        with Vexasim("--scenario", path) as sim, Client(sim.address) as c:
            self.assertEqual(c.read_message()[1], "<event><info reason='failsafe_mode'/></event>")
            answers = [c.command("<nop/>")[1] for _ in range(4)]
            self.assertEqual(answers, ["<ok/>", "<ok/>", "<error>third</error>", "<ok/>"])

    def test_a_scenario_line_that_never_ends_is_refused_at_once(self):
        start = time.monotonic()
        result = harness.run("vexasim", ["--scenario", "/dev/zero", next(_other_addresses)], timeout=10)
        self.assertFalse(result.timed_out, result)
        self.assertLess(time.monotonic() - start, 5)
        self.assertEqual(result.status, 2, result)
        self.assertTrue(result.err.startswith("vexasim: /dev/zero:1: line longer than 65536 bytes\n"),
                        result)


class Failsafe(unittest.TestCase):
    def test_every_connection_hears_it_before_the_first_answer(self):
        with Vexasim("--failsafe") as sim:
            for _ in range(2):
                with Client(sim.address) as c:
                    events, answer = c.command("<nop/>")
                    self.assertEqual(events, ["<event><info reason='failsafe_mode'/></event>"])
                    self.assertEqual(answer, "<ok/>")
                    _, image = c.command("<query><resource name='failsafe_image'/></query>")
                    self.assertIn(("busy", "true"), resource_attributes(image))


class DataFaults(unittest.TestCase):
    def test_refused_data_connection(self):
        with Vexasim("--refuse-data") as sim, Client(sim.address) as c, DataListener() as data:
            self.assertTrue(c.command(monitor(data.port))[1].startswith("<job"))
            with self.assertRaises((socket.timeout, TimeoutError)):
                data.accept(2.5)

    def test_delayed_data_connection(self):
        with Vexasim("--data-delay", "1200") as sim, Client(sim.address) as c, DataListener() as data:
            start = time.monotonic()
            c.command(monitor(data.port))
            data.accept(5)
            self.assertGreaterEqual(time.monotonic() - start, 1.1)

    def test_data_from_a_wrong_address(self):
        wrong = next(_other_addresses)
        with Vexasim("--data-from", wrong) as sim, Client(sim.address) as c, DataListener() as data:
            c.command(monitor(data.port))
            _, peer = data.accept()
            self.assertEqual(peer, wrong)

    def test_wrong_address_first_then_the_right_one(self):
        wrong = next(_other_addresses)
        with Vexasim("--fault", f"data-wrong-first {wrong}") as sim, Client(sim.address) as c, \
                DataListener() as data:
            c.command(monitor(data.port))
            first, peer = data.accept()
            self.assertEqual(peer, wrong)
            first.close()                      # refused, as the suite's programs do
            second, peer = data.accept()
            self.assertEqual(peer, sim.address)
            self.assertGreater(len(read_exactly(second, 100)), 0)


    def test_data_connection_closed_after_a_number_of_signal_units(self):
        for pace, count in ((("--rate", "1000"), 25), (("--flood", "100000"), 1000)):
            with self.subTest(pace=pace), \
                    Vexasim(*pace, "--fault", f"data-close-after {count}") as sim, \
                    Client(sim.address) as c, DataListener() as data:
                job = job_id(c.command(monitor(data.port))[1])
                conn, _ = data.accept()
                units = records_until_closed(conn)
                self.assertEqual(len(units), count)
                self.assertTrue(all(len(u) > 10 for u in units), "whole signal units")
                _, schedule = c.command("<query><resource name='schedule'/></query>")
                self.assertIn(job, schedule, "the job stays")

    def test_jobs_sharing_a_data_connection_count_together(self):
        # opened late so that both jobs are on the connection before the first unit
        with Vexasim("--rate", "100", "--fault", "data-delay 500",
                     "--fault", "data-close-after 25") as sim, \
                Client(sim.address) as c, DataListener() as data:
            c.command(monitor(data.port, tag=1))
            c.command(monitor(data.port, tag=2, ts=17))
            conn, _ = data.accept()
            units = records_until_closed(conn)
            self.assertEqual(len(units), 25)
            self.assertEqual({int.from_bytes(u[0:2], "big") for u in units}, {1, 2})


class Hangup(unittest.TestCase):
    def test_control_connection_dropped_while_its_monitor_streams_on(self):
        with Vexasim("--rate", "1000", "--fault", "hangup 300") as sim, DataListener() as data:
            start = time.monotonic()
            c = Client(sim.address)
            self.addCleanup(c.close)
            job = job_id(c.command(monitor(data.port))[1])
            conn, _ = data.accept()
            after_hangup = []
            with self.assertRaises((EOFError, ConnectionResetError)):
                while True:   # only the job's own events come before the close; no bye
                    after_hangup.append(c.read_message()[1])
            closed = time.monotonic()
            self.assertTrue(all(is_event(body) for body in after_hangup), after_hangup)
            self.assertGreaterEqual(closed - start, 0.29)
            self.assertLess(closed - start, 2.5)
            conn.settimeout(2)
            received, last = 0, closed
            while time.monotonic() < closed + 1.3:
                chunk = conn.recv(65536)
                self.assertTrue(chunk, "the data connection stays open")
                received += len(chunk)
                last = time.monotonic()
            self.assertGreaterEqual(last - closed, 1.0)
            self.assertGreater(received, 500 * 12, "about a thousand units a second")
            with Client(sim.address) as other:
                _, schedule = other.command("<query><resource name='schedule'/></query>")
                self.assertIn(job, schedule)
            conn.close()

    def test_jobs_still_end_when_the_client_closes_first(self):
        with Vexasim("--rate", "1000", "--fault", "hangup 2000") as sim, DataListener() as data:
            c = Client(sim.address)
            job = job_id(c.command(monitor(data.port))[1])
            conn, _ = data.accept()
            conn.settimeout(1)
            self.assertTrue(conn.recv(100))
            c.close()
            conn.settimeout(1.5)
            try:
                while conn.recv(65536):
                    pass
            except ConnectionResetError:
                pass
            except (socket.timeout, TimeoutError):
                self.fail("the data connection outlived the control connection")
            with Client(sim.address) as other:
                _, schedule = other.command("<query><resource name='schedule'/></query>")
                self.assertNotIn(job, schedule)


class ScheduledEvents(unittest.TestCase):
    def test_events_after_a_delay_and_repeated(self):
        with Vexasim("--fault", "event 300 <event><alarm name='pcm1A' type='LOS'/></event>",
                     "--fault", "event-every 200 <event><info text='tick'/></event>") as sim, \
                Client(sim.address) as c:
            start = time.monotonic()
            got = [c.read_message()[1] for _ in range(5)]
            self.assertEqual(got.count("<event><alarm name='pcm1A' type='LOS'/></event>"), 1)
            self.assertEqual(got.count("<event><info text='tick'/></event>"), 4)
            self.assertGreaterEqual(time.monotonic() - start, 0.7)

    def test_numbered_alarms_reach_every_connection(self):
        with Vexasim("--alarm-every", "150") as sim, Client(sim.address) as a, Client(sim.address) as b:
            for c in (a, b):
                bodies = [c.read_message()[1] for _ in range(3)]
                numbers = []
                for body in bodies:
                    self.assertRegex(body, r"^<event><alarm name='board' type='temperature' sequence='\d+'/></event>$")
                    numbers.append(int(body.split("sequence='")[1].split("'")[0]))
                self.assertEqual(numbers, sorted(set(numbers)))


class HostileInput(unittest.TestCase):
    def test_random_bytes_never_stop_the_unit(self):
        rng = random.Random(4711)
        pieces = [b"Content-type: text/xml\r\n", b"Content-length: ", b"12", b"\r\n", b"\r\n",
                  b"<", b">", b"/", b"'", b"\"", b"=", b"nop", b"new", b"query", b"set",
                  b"\x00", b"\xff", b"Content-type: binary/filesystem\r\n", b"<install name='failsafe_image'/>"]
        with Vexasim() as sim:
            for _ in range(40):
                with Client(sim.address) as c:
                    junk = b"".join(rng.choice(pieces) for _ in range(rng.randint(1, 60)))
                    try:
                        c.send_raw(junk)
                        c.sock.shutdown(socket.SHUT_WR)
                        c.closed_by_peer(2)
                    except (ConnectionError, OSError):
                        pass
            for body in ["<new><mtp2_monitor/></new>", "<set name=''/>", "<query><job/></query>",
                         "<map/>", "<delete id=''/>", "<reset><resource/></reset>",
                         "<enable/>", "<new><player><tcp_source/></player></new>"]:
                with Client(sim.address) as c:
                    self.assertTrue(c.command(body)[1].startswith("<error>"), body)
            with Client(sim.address) as c:
                self.assertEqual(c.command("<nop/>")[1], "<ok/>")
            self.assertIsNone(sim.proc.poll(), "the unit is still running")


if __name__ == "__main__":
    unittest.main()
