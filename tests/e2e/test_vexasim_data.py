# SPDX-License-Identifier: BSD-2-Clause
"""vexasim's data connections end to end: where they come from, the record layout,
shared connections, pacing and floods, the end of streams, job events, and the
generated signal units read back by tshark from a capture written here."""

import os
import re
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from vexasim import Client, DataListener, Vexasim, attributes, read_records, resource_attributes  # noqa: E402


def mtp2(port, tag=0, span="1A", ts=16, extra=""):
    return (f"<new><mtp2_monitor {extra} ip_addr='127.0.0.1' ip_port='{port}' tag='{tag}'>"
            f"<pcm_source span='{span}' timeslot='{ts}'/></mtp2_monitor></new>")


def listener(test):
    """A data listener closed (with what it accepted) when the test ends."""
    data = DataListener()
    test.addCleanup(data.close)
    return data


def job_id(answer):
    found = attributes(answer, "job")
    assert found and "id" in found, answer
    return found["id"]


def timestamp_ms(unit):
    return struct.unpack(">H", unit[4:6])[0] << 32 | struct.unpack(">I", unit[6:10])[0]


def tag_of(unit):
    return struct.unpack(">H", unit[0:2])[0]


def no_connection(listener, seconds):
    try:
        conn, _ = listener.accept(seconds)
    except (socket.timeout, TimeoutError):
        return True
    conn.close()
    return False


def closed_soon(conn, seconds=5):
    conn.settimeout(seconds)
    end = time.monotonic() + seconds
    try:
        while time.monotonic() < end:
            if not conn.recv(1 << 20):
                return True
    except (socket.timeout, TimeoutError):
        return False
    except ConnectionResetError:
        return True
    return False


class Streams(unittest.TestCase):
    def test_data_comes_from_the_units_address_in_the_record_layout(self):
        with Vexasim() as sim, Client(sim.address) as c:
            data = listener(self)
            before = int(time.time() * 1000)
            job = job_id(c.command(mtp2(data.port, tag=7))[1])
            conn, peer = data.accept()
            self.assertEqual(peer, sim.address)
            units = read_records(conn, 50)
            after = int(time.time() * 1000)
            for unit in units:
                self.assertEqual(tag_of(unit), 7)
                self.assertGreaterEqual(len(unit), 10 + 5)
                self.assertTrue(before - 1000 <= timestamp_ms(unit) <= after + 1000)
            _, answer = c.command(f"<query><job id='{job}'/></query>")
            self.assertIn("name='state' value='in_service'", answer)
            counters = dict(re.findall(r"name='(\w+)' value='([^']*)'", answer))
            self.assertGreaterEqual(int(counters["signal_units"]), 50)

    def test_monitors_naming_one_address_share_one_connection(self):
        with Vexasim() as sim, Client(sim.address) as c:
            shared, other = listener(self), listener(self)
            job_id(c.command(mtp2(shared.port, tag=0))[1])
            conn, _ = shared.accept()
            job_id(c.command(
                f"<new><lapd_monitor  ip_addr='127.0.0.1' ip_port='{shared.port}' tag='1'>"
                "<pcm_source span='1B' timeslot='16' bandwidth='64' first_bit='0' /></lapd_monitor></new>")[1])
            job_id(c.command(mtp2(other.port, tag=2, span="2A"))[1])
            self.assertTrue(no_connection(shared, 1.0), "a second connection to the shared port")
            second, _ = other.accept()
            tags = {tag_of(u) for u in read_records(conn, 3000)}
            self.assertEqual(tags, {0, 1})
            self.assertEqual({tag_of(u) for u in read_records(second, 20)}, {2})

    def test_deleting_the_last_job_closes_its_connection(self):
        with Vexasim() as sim, Client(sim.address) as c:
            data = listener(self)
            first = job_id(c.command(mtp2(data.port, tag=0))[1])
            conn, _ = data.accept()
            second = job_id(c.command(mtp2(data.port, tag=1, ts=17))[1])
            self.assertEqual(c.command(f"<delete id='{first}'/>")[1], "<ok/>")
            read_records(conn, 200)
            units = read_records(conn, 200)
            self.assertEqual({tag_of(u) for u in units[-50:]}, {1}, "only the job left")
            self.assertEqual(c.command(f"<delete id='{second}'/>")[1], "<ok/>")
            self.assertTrue(closed_soon(conn))
            self.assertNotIn(second, c.command("<query><resource name='schedule'/></query>")[1])

    def test_jobs_end_with_the_connection_that_made_them(self):
        with Vexasim() as sim:
            data = listener(self)
            c = Client(sim.address)
            job = job_id(c.command(mtp2(data.port))[1])
            conn, _ = data.accept()
            read_records(conn, 10)
            c.close()
            self.assertTrue(closed_soon(conn))
            with Client(sim.address) as other:
                _, schedule = other.command("<query><resource name='schedule'/></query>")
                self.assertNotIn(job, schedule)

    def test_state_events_go_to_the_owner_and_layer_one_events_to_everyone(self):
        with Vexasim() as sim, Client(sim.address) as owner, Client(sim.address) as bystander:
            data = listener(self)
            job = job_id(owner.command(mtp2(data.port))[1])
            conn, _ = data.accept()
            self.assertEqual(owner.read_message()[1],
                             f"<event><mtp2_message id='{job}' value='in_service'/></event>")
            self.assertEqual(bystander.command("<nop/>"), ([], "<ok/>"))
            self.assertEqual(owner.command("<enable name='pcm2C'></enable>")[1], "<ok/>")
            event = "<event><l1_message name='pcm2C' state='OK'/></event>"
            self.assertEqual(bystander.read_message()[1], event)
            self.assertEqual(owner.read_message()[1], event)
            conn.close()

    def test_a_monitor_whose_connection_breaks_goes_out_of_service(self):
        with Vexasim() as sim, Client(sim.address) as c:
            data = listener(self)
            job = job_id(c.command(mtp2(data.port))[1])
            conn, _ = data.accept()
            self.assertIn("in_service", c.read_message()[1])
            conn.close()
            self.assertEqual(c.read_message()[1],
                             f"<event><mtp2_message id='{job}' value='out_of_service'/></event>")
            self.assertIn("name='state' value='out_of_service'",
                          c.command(f"<query><job id='{job}'/></query>")[1])

    def test_every_monitor_kind_streams_its_tag(self):
        monitors = [
            "<mtp2_monitor  fisu='no' esnf='yes' ip_addr='127.0.0.1' ip_port='{p}' tag='3'><pcm_source span='1A' timeslot='1'/></mtp2_monitor>",
            "<atm_aal0_monitor ip_addr='127.0.0.1' ip_port='{p}' tag='4'><pcm_source span='1A' timeslot='2'/></atm_aal0_monitor>",
            "<atm_aal2_monitor ip_addr='127.0.0.1' ip_port='{p}' tag='5' vpi='1' vci='42'><pcm_source span='1A' timeslot='3'/></atm_aal2_monitor>",
            "<atm_aal5_monitor ip_addr='127.0.0.1' ip_port='{p}' tag='6' vpi='0' vci='5'><pcm_source span='1A' timeslot='4'/></atm_aal5_monitor>",
            "<raw_monitor ip_addr='127.0.0.1' ip_port='{p}' tag='8'><pcm_source span='1A' timeslot='5'/></raw_monitor>",
        ]
        with Vexasim() as sim, Client(sim.address) as c:
            for template in monitors:
                with self.subTest(monitor=template[:20]):
                    data = listener(self)
                    job_id(c.command("<new>" + template.format(p=data.port) + "</new>")[1])
                    conn, _ = data.accept()
                    expected = int(template.split("tag='")[1].split("'")[0])
                    units = read_records(conn, 20)
                    self.assertEqual({tag_of(u) for u in units}, {expected})
                    self.assertTrue(all(len(u) <= 4222 for u in units))
                    conn.close()

    def test_sdh_aal5_monitor_streams(self):
        with Vexasim("--profile", "orla3.0") as sim, Client(sim.address) as c:
            self.assertEqual(c.command("<enable name='sdh1'><attribute name='payload' value='ATM'/></enable>")[1], "<ok/>")
            data = listener(self)
            job_id(c.command(f"<new><atm_aal5_monitor ip_addr='127.0.0.1' ip_port='{data.port}' tag='0' "
                             "vpi='0' vci='5'><sdh_source name='sdh1:hop1_1'/></atm_aal5_monitor></new>")[1])
            conn, _ = data.accept()
            self.assertEqual(len(read_records(conn, 10)), 10)


class Pace(unittest.TestCase):
    def count_for(self, seconds, *options, timeslots=1):
        with Vexasim(*options) as sim, Client(sim.address) as c:
            data = listener(self)
            sources = "".join(f"<pcm_source span='1A' timeslot='{t}'/>" for t in range(1, timeslots + 1))
            c.command(f"<new><mtp2_monitor  ip_addr='127.0.0.1' ip_port='{data.port}' tag='0'>"
                      f"{sources}</mtp2_monitor></new>")
            conn, _ = data.accept()
            conn.settimeout(0.2)
            received, start = b"", time.monotonic()
            while time.monotonic() - start < seconds:
                try:
                    received += conn.recv(1 << 20)
                except (socket.timeout, TimeoutError):
                    pass
            units, rest = [], received
            while len(rest) >= 2:
                n = int.from_bytes(rest[:2], "big")
                units.append(rest[2:2 + n])
                rest = rest[2 + n:]
            return units

    def test_a_given_rate(self):
        units = self.count_for(2.0, "--rate", "300")
        self.assertTrue(400 <= len(units) <= 800, len(units))

    def test_line_pace_fills_64_kbit_per_timeslot(self):
        for timeslots in (1, 2):
            with self.subTest(timeslots=timeslots):
                units = self.count_for(2.0, timeslots=timeslots)
                line_bytes = sum(len(u) - 10 + 1 for u in units)   # body and a flag each
                self.assertTrue(0.5 * 16000 * timeslots <= line_bytes <= 1.2 * 16000 * timeslots,
                                (timeslots, line_bytes))

    def test_flood_sends_exactly_the_units_asked_for(self):
        # One job, and jobs sharing a connection with counts that end inside a block.
        for jobs, flood in ((1, 250000), (3, 100001), (40, 5003)):
            with self.subTest(jobs=jobs), Vexasim("--flood", str(flood)) as sim, \
                    Client(sim.address) as c:
                data = listener(self)
                ids = [job_id(c.command(mtp2(data.port, tag=9 + k, ts=k % 31 + 1,
                                             span="1A" if k < 31 else "1B"))[1])
                       for k in range(jobs)]
                conn, _ = data.accept()
                units = read_records(conn, jobs * flood, timeout=60)
                tags = [tag_of(u) for u in units]
                self.assertEqual({t: tags.count(t) for t in set(tags)},
                                 {9 + k: flood for k in range(jobs)})
                conn.settimeout(0.5)
                try:
                    extra = conn.recv(100)
                except (socket.timeout, TimeoutError):
                    extra = b""
                self.assertEqual(extra, b"", "nothing after the flood")
                for job in ids:
                    _, answer = c.command(f"<query><job id='{job}'/></query>")
                    self.assertIn(f"name='signal_units' value='{flood}'", answer)


class OtherJobs(unittest.TestCase):
    def test_a_player_ends_with_message_ended_when_its_data_ends(self):
        with Vexasim() as sim, Client(sim.address) as c:
            data = listener(self)
            job = job_id(c.command(f"<new><player><tcp_source ip_addr='127.0.0.1' ip_port='{data.port}'/>"
                                   "<pcm_sink span='1A' timeslot='8'/></player></new>")[1])
            conn, peer = data.accept()
            self.assertEqual(peer, sim.address)
            conn.sendall(b"\xd5" * 16000)
            conn.close()
            events = []
            while not any("message_ended" in e for e in events):
                events.append(c.read_message()[1])
            self.assertIn(f"<event><message_ended id='{job}'/></event>", events)

    def test_layers_and_recorders_connect_back(self):
        jobs = [
            "<fr_layer ip_addr='127.0.0.1' ip_port='{p}'><pcm_source span='1A' timeslot='1'/><pcm_sink span='1A' timeslot='1'/></fr_layer>",
            "<lapd_layer side='network' sapi='0' tei='0' ip_addr='127.0.0.1' ip_port='{p}' tag='0'><pcm_source span='1A' timeslot='16'/><pcm_sink span='1A' timeslot='16'/></lapd_layer>",
            "<recorder><pcm_source span='1A' timeslot='9'/><tcp_sink ip_addr='127.0.0.1' ip_port='{p}'/></recorder>",
        ]
        with Vexasim() as sim, Client(sim.address) as c:
            for template in jobs:
                with self.subTest(job=template[:12]):
                    data = listener(self)
                    job_id(c.command("<new>" + template.format(p=data.port) + "</new>")[1])
                    conn, peer = data.accept()
                    self.assertEqual(peer, sim.address)
                    conn.sendall(b"\x00\x08" + b"\x00" * 8)
                    conn.close()


# ---- the simulated line: what reaches a timeslot, and what its jobs cost ----

SPANS = [f"{n}{c}" for n in range(1, 5) for c in "ABCD"]


def cpu_seconds(pid):
    """The CPU time a process has used so far (user and system), from /proc."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def peak_memory_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"^VmHWM:\s+(\d+) kB", f.read(), re.M).group(1))


def share_of_a_core(pid, seconds):
    """The share of one core the process used over `seconds` (wall clock)."""
    cpu, start = cpu_seconds(pid), time.monotonic()
    time.sleep(seconds)
    return (cpu_seconds(pid) - cpu) / (time.monotonic() - start)


def connection(source, sink):
    return (f"<new><connection><pcm_source span='{source[0]}' timeslot='{source[1]}'/>"
            f"<pcm_sink span='{sink[0]}' timeslot='{sink[1]}'/></connection></new>")


def recorder(port, span, ts):
    return (f"<new><recorder><pcm_source span='{span}' timeslot='{ts}'/>"
            f"<tcp_sink ip_addr='127.0.0.1' ip_port='{port}'/></recorder></new>")


def player(port, span, ts):
    return (f"<new><player><tcp_source ip_addr='127.0.0.1' ip_port='{port}'/>"
            f"<pcm_sink span='{span}' timeslot='{ts}'/></player></new>")


def drain(conn, counter, index):
    """Reads a data connection to its end, counting the bytes into counter[index]."""
    conn.settimeout(None)
    try:
        while True:
            chunk = conn.recv(1 << 20)
            if not chunk:
                return
            counter[index] += len(chunk)
    except OSError:
        return


class TheLine(unittest.TestCase):
    def test_two_ways_to_a_timeslot_carry_each_octet_once(self):
        played = bytes(range(256)) * 64   # 16384 octets, two seconds of the timeslot
        with Vexasim("--line-speed", "8") as sim, Client(sim.address) as c:
            for source, sink in ((("1A", 1), ("1A", 3)), (("1A", 1), ("1A", 2)),
                                 (("1A", 2), ("1A", 3))):
                job_id(c.command(connection(source, sink))[1])
            heard = listener(self)
            job_id(c.command(recorder(heard.port, "1A", 3))[1])
            recorded, _ = heard.accept()
            source = listener(self)
            job_id(c.command(player(source.port, "1A", 1))[1])
            playing, _ = source.accept()
            playing.sendall(played)
            playing.close()
            got = b""
            recorded.settimeout(1.0)
            try:
                while len(got) <= len(played):
                    chunk = recorded.recv(65536)
                    if not chunk:
                        break
                    got += chunk
            except (socket.timeout, TimeoutError):
                pass                   # the line has gone quiet
            self.assertEqual(len(got), len(played))
            self.assertEqual(got, played)

    @unittest.skipIf(harness.thread_sanitizer_build(), "its shadow memory counts in the peak")
    def test_a_monitor_on_a_flooded_timeslot_stays_within_its_bounds(self):
        """A frame-relay layer fed as fast as its client sends, a monitor of its
        timeslot read as fast as it streams: the monitor falls behind, its tap drops the
        oldest frames, and the unit's memory stays bounded however long it goes on."""
        unit = bytes([0x80, 0x80, 0x3F]) + bytes(range(256))[:250]
        frame = struct.pack(">H", 4 + len(unit)) + b"\x00\x03\x00\x00" + unit
        batch = frame * 4096                       # about a megabyte
        rounds = 80                                # 327,680 frames
        # Under AddressSanitizer freed memory waits in a quarantine that would count
        # here: none, so that the peak shows what the unit holds (no effect elsewhere).
        options = os.environ.get("ASAN_OPTIONS", "")
        env = dict(os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "quarantine_size_mb=0")
        sim = Vexasim("-v", env=env).__enter__()
        self.addCleanup(sim.__exit__, None, None, None)
        with Client(sim.address) as c:
            watch = listener(self)
            c.command(mtp2(watch.port, span="1B", ts=9))
            monitor, _ = watch.accept()
            received = [0]
            reader = threading.Thread(target=drain, args=(monitor, received, 0), daemon=True)
            reader.start()
            layer = listener(self)
            job = job_id(c.command(f"<new><fr_layer ip_addr='127.0.0.1' ip_port='{layer.port}'>"
                                   "<pcm_source span='1B' timeslot='9'/><pcm_sink span='1B' timeslot='9'/>"
                                   "</fr_layer></new>")[1])
            feed, _ = layer.accept()
            before = peak_memory_kb(sim.proc.pid)
            feed.settimeout(60)
            for _ in range(rounds):
                feed.sendall(batch)
            feed.close()
            self.assertTrue(sim.wait_for_stderr(f"vexasim: fr_layer {job} on pcm1B:9: "
                                                f"{rounds * 4096} frames put on the line, 0 refused\n",
                                                timeout=60))
            grown_mb = (peak_memory_kb(sim.proc.pid) - before) / 1024
            self.assertGreater(received[0], 1 << 20, "the monitor streamed the line")
            # A tap's bound (4 MB of octets, 32768 frames with their bookkeeping) and
            # as much again taken from it, against about 85 MB of frames sent.
            self.assertLess(grown_mb, 48, f"grew by {grown_mb:.0f} MB")

    def test_idle_jobs_cost_nothing(self):
        """Jobs on quiet timeslots wait for the line, their client and their end, and
        cost nothing until one of them moves (on the order of 0.1% of a core here)."""
        def connections(c):
            for span in SPANS:
                for ts in range(1, 32):
                    job_id(c.command(connection((span, ts), (SPANS[-1 - SPANS.index(span)], ts)))[1])
            return len(SPANS) * 31

        def with_client(make):
            def start(c):
                for span in ("2B", "2C"):
                    for ts in range(1, 32):
                        data = listener(self)
                        job_id(c.command(make(data.port, span, ts))[1])
                        data.accept()            # open, and quiet
                return 62
            return start

        def detectors(c):
            for span in ("2B", "2C"):
                for ts in range(1, 32):
                    job_id(c.command(f"<new><tone_detector><pcm_source span='{span}' "
                                     f"timeslot='{ts}'/></tone_detector></new>")[1])
            return 62

        cases = (("connections", connections), ("recorders", with_client(recorder)),
                 ("players", with_client(player)), ("tone detectors", detectors))
        for kind, start in cases:
            with self.subTest(kind), Vexasim() as sim, Client(sim.address) as c:
                jobs = start(c)
                time.sleep(0.5)
                share = share_of_a_core(sim.proc.pid, 2.0)
                self.assertLess(share, 0.02, f"{jobs} idle {kind}")

    @unittest.skipIf(harness.thread_sanitizer_build(),
                     "ThreadSanitizer makes each memory access several times dearer: a share "
                     "of a core at full line speed would measure it, not the unit")
    def test_players_at_a_high_line_speed_wait_on_the_line(self):
        """Players at 1000 times the line's speed, each fed without a pause, and a
        recorder on each of their timeslots: the unit moves 8 MB a second per player,
        which costs it a few per cent of a core each, not a core each."""
        players = 4
        with Vexasim("--line-speed", "1000") as sim, Client(sim.address) as c:
            heard = [0] * players
            feeds = []
            for k in range(players):
                out = listener(self)
                job_id(c.command(recorder(out.port, "3C", k + 1))[1])
                recorded, _ = out.accept()
                threading.Thread(target=drain, args=(recorded, heard, k), daemon=True).start()
                into = listener(self)
                job_id(c.command(player(into.port, "3C", k + 1))[1])
                feeds.append(into.accept()[0])
            stop = threading.Event()

            def feed(conn):
                chunk = b"\xd5" * 65536
                try:
                    while not stop.is_set():
                        conn.sendall(chunk)
                except OSError:
                    pass

            threads = [threading.Thread(target=feed, args=(f,), daemon=True) for f in feeds]
            for t in threads:
                t.start()
            try:
                time.sleep(0.5)
                at_start = list(heard)
                share = share_of_a_core(sim.proc.pid, 3.0)
                moved = [h - s for h, s in zip(heard, at_start)]
            finally:
                stop.set()
                for f in feeds:
                    f.close()
            for k in range(players):
                self.assertGreater(moved[k], 3 * 8_000_000 * 0.3, f"player {k} kept the pace")
            self.assertLess(share / players, 0.25, f"{share:.2f} of a core for {players} players")


# ---- the generated units, written as a capture and read back by tshark ----

def write_pcapng(path, linktype, packets):
    """packets: (milliseconds, bytes) pairs; one interface, microsecond timestamps."""
    def block(kind, body):
        body += b"\0" * (-len(body) % 4)
        return struct.pack("<II", kind, len(body) + 12) + body + struct.pack("<I", len(body) + 12)
    out = block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))
    out += block(1, struct.pack("<HHI", linktype, 0, 65535))
    for ms, data in packets:
        us = ms * 1000
        out += block(6, struct.pack("<IIIII", 0, us >> 32, us & 0xFFFFFFFF, len(data), len(data)) + data)
    with open(path, "wb") as f:
        f.write(out)


def convert(protocol, unit, vpi=0, vci=0):
    """The packet a capture of this protocol holds for one signal unit."""
    if protocol == "lapd":
        return unit[10:-2]
    if protocol == "aal5":
        return bytes([6, vpi & 0xFF]) + struct.pack(">H", vci & 0xFFFF) + unit[22:]
    if protocol == "aal2":
        w = struct.unpack("<I", unit[10:14])[0]
        total = len(unit) + 10
        header = struct.pack("<IIIIIB", 2, total, 1, 0, 0, 0)
        header += struct.pack("<HHH", (w >> 20) & 0xFF, (w >> 4) & 0xFFFF, unit[14])
        return header + unit[17:]
    return unit[10:]


MTP2_PREFS = ["-o", "mtp2.capture_contains_frame_check_sequence:TRUE"]


@unittest.skipUnless(harness.tshark(), "tshark is not installed")
class ReadByTshark(harness.TempDirTest):
    def capture(self, sim_options, new_command, protocol, count, linktype, vpi=0, vci=0):
        with Vexasim(*sim_options) as sim, Client(sim.address) as c:
            data = listener(self)
            job_id(c.command(new_command.format(p=data.port))[1])
            conn, _ = data.accept()
            units = read_records(conn, count, timeout=60)
        path = self.path(f"{protocol}.pcapng")
        write_pcapng(path, linktype, [(timestamp_ms(u), convert(protocol, u, vpi, vci)) for u in units])
        return path

    def test_mtp2_carries_mtp3_and_isup_call_flows(self):
        for extra, prefs in (("", MTP2_PREFS),
                             ("esnf='yes'", MTP2_PREFS + ["-o", "mtp2.use_extended_sequence_numbers:TRUE"])):
            with self.subTest(extra=extra):
                path = self.capture(["--rate", "20000"],
                                    "<new><mtp2_monitor  " + extra + " ip_addr='127.0.0.1' ip_port='{p}' "
                                    "tag='0'><pcm_source span='1A' timeslot='16'/></mtp2_monitor></new>",
                                    "mtp2", 6000, 140)
                rows = harness.tshark_fields(path, ["isup.message_type", "mtp3.service_indicator"], prefs)
                self.assertEqual(len(rows), 6000)
                types = {r[0] for r in rows if r[0]}
                self.assertTrue({"1", "6", "9", "12", "16"} <= types, types)   # IAM ACM ANM REL RLC
                self.assertIn("0x05", {r[1] for r in rows})   # ISUP
                self.assertEqual(harness.tshark_fields(path, ["frame.number"], prefs + ["-Y", "_ws.malformed"]), [])

    def test_fisu_no_drops_fill_in_units(self):
        path = self.capture(["--rate", "20000"],
                            "<new><mtp2_monitor  fisu='no' ip_addr='127.0.0.1' ip_port='{p}' tag='0'>"
                            "<pcm_source span='1A' timeslot='16'/></mtp2_monitor></new>", "mtp2", 500, 140)
        rows = harness.tshark_fields(path, ["mtp2.li"], MTP2_PREFS)
        self.assertEqual(len(rows), 500)
        self.assertNotIn("0", {r[0] for r in rows})

    def test_lapd_carries_q931(self):
        path = self.capture(["--rate", "20000"],
                            "<new><lapd_monitor  ip_addr='127.0.0.1' ip_port='{p}' tag='0'><pcm_source "
                            "span='1A' timeslot='16' bandwidth='64' first_bit='0' /></lapd_monitor></new>",
                            "lapd", 2000, 203)
        rows = harness.tshark_fields(path, ["q931.message_type"])
        types = {r[0] for r in rows if r[0]}
        self.assertTrue({"0x05", "0x07", "0x45", "0x4d", "0x5a"} <= types, types)  # SETUP CONNECT DISC REL RLC
        self.assertEqual(harness.tshark_fields(path, ["frame.number"], ["-Y", "_ws.malformed"]), [])

    def test_aal5_aal2_and_raw_are_readable(self):
        cases = [
            ("aal5", 123, "<new><atm_aal5_monitor ip_addr='127.0.0.1' ip_port='{p}' tag='0' vpi='0' vci='5'>"
                          "<pcm_source span='1A' timeslot='1'/></atm_aal5_monitor></new>", "atm.vci", "5"),
            ("aal2", 244, "<new><atm_aal2_monitor ip_addr='127.0.0.1' ip_port='{p}' tag='0' vpi='1' vci='42'>"
                          "<pcm_source span='1A' timeslot='1'/></atm_aal2_monitor></new>", "frame.len", None),
            ("raw", 147, "<new><raw_monitor ip_addr='127.0.0.1' ip_port='{p}' tag='0'><pcm_source "
                         "span='1A' timeslot='5'/></raw_monitor></new>", "frame.len", None),
        ]
        for protocol, linktype, command, field, value in cases:
            with self.subTest(protocol=protocol):
                path = self.capture(["--rate", "5000"], command, protocol, 100, linktype, 0, 5)
                rows = harness.tshark_fields(path, [field])
                self.assertEqual(len(rows), 100)
                if value:
                    self.assertEqual({r[0] for r in rows}, {value})


if __name__ == "__main__":
    unittest.main()
