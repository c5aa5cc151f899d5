"""sigtap end to end against the simulated unit (and a scripted one where the unit
must misbehave): the commands it sends, what it captures, where it writes, how it
rotates and every way it ends. Every capture file is read back by tshark."""

import datetime
import os
import re
import subprocess
import threading
import time
import unittest

import harness
from scripted_peer import ScriptedPeer, Step, connect_steps
from vexasim import Vexasim

PAUSE = harness.PAUSE
MTP2_PREFS = ["-o", "mtp2.capture_contains_frame_check_sequence:TRUE"]
TIMESTAMP = harness.TIMESTAMP


def constant_port(command):
    return re.sub(r"ip_port='\d+'", "ip_port='P'", command)


def commands_sent(stderr):
    """The commands echoed by -v, with the data port made constant."""
    return [constant_port(c) for c in harness.commands_sent(stderr)]


def packet_count(path, prefs=()):
    return len(harness.tshark_fields(path, ["frame.number"], list(prefs)))


CONNECT = ["<nop/>", "<query><job id='self'/></query>", "<query><job id='ctrl1'/></query>"]
BOARD = "<query><resource name='board'/></query>"
SET2 = ("<set name='pcm{}'><attribute name='status' value='enabled'/>"
        "<attribute name='tx_enabled' value='false'/></set>")
SET3 = ("<set name='pcm{}'><attribute name='status' value='enabled'/>"
        "<attribute name='tx_enabled' value='false'/>"
        "<attribute name='monitoring' value='true'/></set>")
MTP2 = ("<new><mtp2_monitor  ip_addr='127.0.0.1' ip_port='P' tag='{}'>"
        "<pcm_source span='{}' timeslot='{}'/></mtp2_monitor></new>")


class CommandSequence(harness.TempDirTest):
    def run_against_sim(self, profile, opts, rest):
        with Vexasim("--profile", profile) as sim:
            return run_capture(sim, ["-v", "-s", "-n", "packets:1"] + opts, rest, self.dir)

    def test_sequences(self):
        cases = [
            ("vexa2.1", [], ["1A", "2A", "16", "f"],
             [BOARD, BOARD, SET2.format("1A"), SET2.format("2A"),
              MTP2.format(0, "1A", 16), MTP2.format(1, "2A", 16)]),
            ("vexa2.1", ["-m"], ["2B", "1A", "16", "2B", "17", "f"],
             [BOARD, BOARD, SET3.format("1A"), SET3.format("2B"),
              MTP2.format(0, "2B", 16), MTP2.format(1, "1A", 16), MTP2.format(2, "2B", 17)]),
            ("vexa2.1", ["-l"], ["1A", "16", "f"], [BOARD, MTP2.format(0, "1A", 16)]),
            ("vexa2.1", ["-p", "lapd"], ["1A", "1-3", "f"],
             [BOARD, BOARD, SET2.format("1A"),
              "<new><lapd_monitor  ip_addr='127.0.0.1' ip_port='P' tag='0'><pcm_source "
              "span='1A' timeslot='1' bandwidth='64' first_bit='0' /></lapd_monitor></new>"]),
            ("vexa2.1", ["-p", "raw", "-l"], ["1A", "5-7", "f"],
             [BOARD, "<new><raw_monitor ip_addr='127.0.0.1' ip_port='P' tag='0'>"
                     "<pcm_source span='1A' timeslot='5'/></raw_monitor></new>"]),
            ("orla3.0", ["-m", "-p", "aal5", "-a", "0:5"], ["sdh1:hop1_1", "f"],
             [BOARD, BOARD, "<enable name='sdh1'><attribute name='payload' value='ATM'/></enable>",
              "<new><atm_aal5_monitor ip_addr='127.0.0.1' ip_port='P' tag='0' vpi='0' vci='5'>"
              "<sdh_source name='sdh1:hop1_1'/></atm_aal5_monitor></new>"]),
            ("orla3.0", ["-p", "aal2", "-a", "1:7"], ["pcm55", "1-2", "f"],
             [BOARD, BOARD, "<enable name='pcm55'></enable>",
              "<new><atm_aal2_monitor ip_addr='127.0.0.1' ip_port='P' tag='0' vpi='1' vci='7'>"
              "<pcm_source span='pcm55' timeslot='1'/><pcm_source span='pcm55' timeslot='2'/>"
              "</atm_aal2_monitor></new>"]),
        ]
        for profile, opts, rest, expected in cases:
            with self.subTest(opts=opts, rest=rest):
                result = self.run_against_sim(profile, opts, rest)
                self.assertEqual(result.status, 0, result)
                self.assertEqual(commands_sent(result.err), CONNECT + expected)
                warnings = result.err.count("Warning: ignoring -m switch on optical hardware.\n")
                self.assertEqual(warnings, 1 if profile == "orla3.0" and "-m" in opts else 0)
                self.assertEqual(packet_count(self.path("f"), MTP2_PREFS), 1)

    def test_electrical_prefix_on_every_source(self):
        with Vexasim() as sim:
            result = harness.run("sigtap", ["-v", sim.address, "pcm55", "16", "f"], cwd=self.dir)
        self.assertIn(SET2.format("pcm55"), commands_sent(result.err))
        self.assertTrue(result.err.endswith(
            "Setting up L1 failed. (-v switch gives more information)\n" + PAUSE), result)

    def test_sorted_sources_then_job_zero_then_accept(self):
        """Sources go out in byte order; the second job waits for the data connection,
        which this unit never opens."""
        board = ("<state><resource name='board'><attribute name='architecture' "
                 "value='vexa2.1'/></resource></state>")
        steps = connect_steps(job_id="ctrl1") + [Step(board), Step(board)] + \
            [Step("<ok/>")] * 3 + [Step("<job id='m2mo0' owner='ctrl1'/>")]
        with ScriptedPeer(steps) as peer:
            start = time.monotonic()
            result = harness.run("sigtap", [peer.address, "2A", "1A", "10A", "16", "f"],
                                 cwd=self.dir)
            waited = time.monotonic() - start
        sent = [constant_port(body) for _, body in peer.commands]
        self.assertEqual(sent[3:9], [BOARD, BOARD, SET2.format("10A"), SET2.format("1A"),
                                     SET2.format("2A"), MTP2.format(0, "2A", 16)])
        self.assertEqual(len(sent), 9, "no second job before the data connection")
        self.assertTrue(result.err.endswith(
            "unable to accept socket, timed out (is this host firewalled?)\n" + PAUSE), result)
        self.assertGreater(waited, 1.9)


def sigtap_args(sim, options, channels_and_file):
    return options + [sim.address] + channels_and_file


def run_capture(sim, options, channels_and_file, cwd, **kw):
    return harness.run("sigtap", sigtap_args(sim, options, channels_and_file), cwd=cwd, **kw)


class Conversions(harness.TempDirTest):
    def test_each_protocol_read_by_tshark(self):
        cases = [
            ("vexa2.1", ["-f", "fisu=no"], ["1A", "2A", "16"], 140, MTP2_PREFS,
             "isup.message_type"),
            ("vexa2.1", ["-c", "-f", "fisu=no"], ["1A", "16"], 140, MTP2_PREFS,
             "isup.message_type"),
            ("vexa2.1", ["-p", "lapd"], ["1A", "1B", "16"], 203, [], "q931.message_type"),
            ("vexa2.1", ["-p", "lapd", "-c"], ["1A", "16"], 203, [], "q931.message_type"),
            ("vexa2.1", ["-p", "aal2", "-a", "0:7"], ["1A", "1-15,17-31"], 244, [], None),
            ("vexa2.1", ["-p", "aal0"], ["1A", "1-15,17-31"], 0, [], None),
            ("vexa2.1", ["-p", "raw"], ["2C", "5"], 147, [], None),
            ("orla3.0", ["-p", "aal5", "-a", "0:5"], ["sdh1:hop1_1"], 123, [], None),
            ("orla3.0", ["-p", "aal5", "-a", "0:5", "-c"], ["sdh1:hop1_1"], 123, [], None),
        ]
        for profile, opts, channels, link_type, prefs, decoded in cases:
            with self.subTest(opts=opts, channels=channels):
                out = self.path("cap")
                with Vexasim("--profile", profile, "--rate", "2000") as sim:
                    result = harness.run("sigtap", ["-s", "-n", "packets:400"] + opts +
                                         [sim.address] + channels + [out])
                self.assertEqual(result.status, 0, result)
                rows = harness.tshark_fields(out, ["frame.interface_id", "frame.len"], prefs)
                self.assertEqual(len(rows), 400)
                malformed = harness.tshark_fields(out, ["frame.number"],
                                                  prefs + ["-Y", "_ws.malformed"])
                if link_type in (140, 203):
                    self.assertEqual(malformed, [])
                if decoded:
                    types = harness.tshark_fields(out, [decoded], prefs + ["-Y", decoded])
                    self.assertGreater(len(types), 0, f"no {decoded} in the capture")
                if "-c" not in opts and len(channels) == 3:   # two spans: interfaces 0 and 1
                    self.assertEqual({r[0] for r in rows}, {"0", "1"})


class Destinations(harness.TempDirTest):
    def start(self, sim, options, channels_and_file, **kw):
        return harness.Running("sigtap", sigtap_args(sim, options, channels_and_file),
                               cwd=self.dir, **kw)

    def test_default_is_numbered_files_until_stopped(self):
        with Vexasim("--rate", "500") as sim:
            run = self.start(sim, [], ["1A", "2A", "16", "isup_capture.pcapng"])
            self.assertTrue(run.wait_for_stderr("saving to file isup_capture.pcapng_00001\n"))
            time.sleep(1)
            run.interrupt()
            result = run.finish()
        self.assertEqual(os.listdir(self.dir), ["isup_capture.pcapng_00001"])
        self.assertGreater(packet_count(self.path("isup_capture.pcapng_00001"), MTP2_PREFS), 10)
        self.assertIn("capturing packets, press ^C to abort\n", result.err)

    def test_rotation_by_packets(self):
        with Vexasim("--rate", "20000") as sim:
            run = self.start(sim, ["-n", "packets:1000"], ["1A", "16", "c.pcapng"])
            self.assertTrue(run.wait_for_stderr("saving to file c.pcapng_00004\n", 30))
            run.interrupt()
            run.finish()
        for n in (1, 2, 3):
            name = self.path(f"c.pcapng_{n:05d}")
            self.assertEqual(packet_count(name, MTP2_PREFS), 1000, name)
            names = harness.tshark_fields(name, ["frame.interface_name"], MTP2_PREFS)
            self.assertEqual({r[0] for r in names}, {"1A:16"})

    def test_packets_and_duration_rotate_by_packets(self):
        with Vexasim("--rate", "100") as sim:
            run = self.start(sim, ["-n", "packets:10", "-n", "duration:5"], ["1A", "16", "c"])
            self.assertTrue(run.wait_for_stderr("saving to file c_00003\n", 10))
            run.interrupt()
            run.finish()
        self.assertEqual(packet_count(self.path("c_00001"), MTP2_PREFS), 10)
        self.assertEqual(packet_count(self.path("c_00002"), MTP2_PREFS), 10)

    def test_rotation_by_duration(self):
        with Vexasim("--rate", "100") as sim:
            run = self.start(sim, ["-n", "duration:1"], ["1A", "16", "d"])
            self.assertTrue(run.wait_for_stderr("saving to file d_00004\n", 10))
            run.interrupt()
            run.finish()
        counts = [packet_count(self.path(f"d_{n:05d}"), MTP2_PREFS) for n in (1, 2, 3)]
        for count in counts:
            self.assertTrue(30 <= count <= 170, counts)

    def test_single_file_and_one_packet(self):
        with Vexasim() as sim:
            result = run_capture(sim, ["-s", "-n", "packets:1"], ["1A", "16", "one.pcap"],
                                 self.dir)
        self.assertEqual(result.status, 0, result)
        self.assertEqual(os.listdir(self.dir), ["one.pcap"])
        self.assertEqual(packet_count(self.path("one.pcap"), MTP2_PREFS), 1)
        self.assertIn("saving to file one.pcap\n", result.err)

    def test_time_suffix(self):
        for option, single in (("utc=yes", False), ("utc=no", False), ("utc=yes", True)):
            with self.subTest(option=option, single=single):
                for name in os.listdir(self.dir):
                    os.unlink(self.path(name))
                with Vexasim() as sim:
                    opts = ["-t", option, "-n", "packets:2"] + (["-s"] if single else [])
                    run = self.start(sim, opts, ["1A", "16", "capture.pcapng"])
                    if single:
                        self.assertEqual(run.finish().status, 0)
                    else:
                        self.assertTrue(run.wait_for_stderr("_00002_", 10))
                        run.interrupt()
                        run.finish()
                names = sorted(os.listdir(self.dir))
                if single:
                    self.assertEqual(names, ["capture.pcapng"])
                    continue
                self.assertRegex(names[0], r"^capture\.pcapng_00001_20\d{12}$")
                self.assertRegex(names[1], r"^capture\.pcapng_00002_20\d{12}$")
                now = datetime.datetime.utcnow() if option == "utc=yes" \
                    else datetime.datetime.now()
                stamp = datetime.datetime.strptime(names[0][-14:], "%Y%m%d%H%M%S")
                self.assertLess(abs((now - stamp).total_seconds()), 120, names[0])

    def test_standard_output_into_tshark(self):
        with Vexasim("--rate", "1000") as sim:
            sigtap = subprocess.Popen(
                [harness.binary("sigtap"), "-s", "-n", "packets:20", sim.address, "1A", "16",
                 "-"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            tshark = subprocess.run([harness.tshark(), "-r", "-", "-T", "fields", "-e",
                                     "frame.interface_name"] + MTP2_PREFS,
                                    stdin=sigtap.stdout, capture_output=True, timeout=60)
            sigtap.stdout.close()
            err = sigtap.stderr.read().decode()
            sigtap.stderr.close()
            self.assertEqual(sigtap.wait(10), 0, err)
        self.assertIn("saving capture to stdout\n", err)
        self.assertEqual(tshark.stdout.decode().splitlines(), ["1A:16"] * 20)

    def test_standard_output_with_rotation_stops_at_the_second_file(self):
        with Vexasim("--rate", "1000") as sim:
            with open(self.path("out"), "wb") as out:
                result = harness.Running("sigtap", ["-n", "packets:5", sim.address, "1A", "16",
                                                    "-"], stdout=out).finish()
        self.assertTrue(result.paused_in_die, result)
        self.assertTrue(result.err.endswith(
            "fwrite failed. (Is the output file writeable?)\n" + PAUSE), result)
        self.assertEqual(packet_count(self.path("out"), MTP2_PREFS), 5)

    def test_named_pipe_gets_a_new_reader_for_each_file(self):
        with Vexasim("--rate", "1000") as sim:
            run = self.start(sim, ["-n", "packets:5"], ["1A", "16", "\\\\.\\pipe\\isup.1"])
            fifo = self.path("isup.1")
            readers = []
            previous = None
            for _ in range(2):
                # Each file is a fresh FIFO: wait for it (not the previous file's).
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline:
                    try:
                        inode = os.stat(fifo).st_ino
                        if inode != previous:
                            break
                    except FileNotFoundError:
                        pass
                    time.sleep(0.02)
                previous = inode
                readers.append(subprocess.run(
                    [harness.tshark(), "-r", fifo, "-T", "fields", "-e", "frame.number"] +
                    MTP2_PREFS, capture_output=True, timeout=30))
            run.interrupt()
            result = run.finish()
        self.assertGreaterEqual(result.err.count("saving capture to a windows named pipe\n"), 2)
        for reader in readers:
            self.assertEqual(reader.stdout.decode().split(), ["1", "2", "3", "4", "5"])


class Endings(harness.TempDirTest):
    def check_die(self, result, message):
        self.assertTrue(result.paused_in_die, result)
        self.assertTrue(result.err.endswith(message + PAUSE), result)

    def test_no_data_connection(self):
        for option in (["--refuse-data"], ["--data-from", "127.0.0.1"]):
            with self.subTest(option=option):
                with Vexasim(*option) as sim:
                    result = run_capture(sim, ["-v"], ["1A", "2A", "16", "f"], self.dir)
                self.check_die(result, "unable to accept socket, timed out "
                                       "(is this host firewalled?)\n")
                self.assertEqual(sum("<new>" in c for c in commands_sent(result.err)), 1)

    def test_refused_job_after_an_earlier_one(self):
        with Vexasim("--fault", "answer-match tag='1' => <error>no such timeslot</error>") as sim:
            result = run_capture(sim, ["-v"], ["1A", "2A", "16", "f"], self.dir)
        self.check_die(result, "Setting up MTP2 monitoring failed. (-v gives more information)\n")
        # The first job is left running: nothing is deleted, no goodbye is said.
        sent = commands_sent(result.err)
        self.assertEqual(sum("<new>" in c for c in sent), 2)
        self.assertFalse([c for c in sent if c.startswith(("<delete", "<bye"))])

    def test_file_cannot_be_created(self):
        with Vexasim() as sim:
            result = run_capture(sim, ["-s"], ["1A", "16", "missing/dir/f"], self.dir)
        self.assertEqual(result.status, harness.USAGE_EXIT)
        self.assertFalse(result.paused_in_die)
        self.assertTrue(result.err.endswith(
            "unable to open missing/dir/f for writing. Aborting.\n"), result)

    def test_write_failure(self):
        with Vexasim() as sim:
            result = run_capture(sim, ["-s"], ["1A", "16", "/dev/full"], self.dir)
        self.check_die(result, "fwrite failed. (Is the output file writeable?)\n")

    def test_refused_before_anything_is_sent(self):
        cases = [
            (["sdh1:hop1_1", "f"], "MTP2 monitoring needs E1/T1 timeslots; an SDH path has "
                                   "none. Abort.\n"),
            (["-p", "lapd", "sdh1:hop1_1", "f"], "LAPD monitoring needs an E1/T1 timeslot; "
                                                 "an SDH path has none. Abort.\n"),
            ([w for i in range(129) for w in (f"{i}A", "1")] + ["f"],
             "More than 128 different spans or SDH paths given. Abort.\n"),
        ]
        # Nothing listens on 127.0.0.1 port 2089: a program that tried to connect would
        # end with "Unable to connect to the VEXA. Giving up." instead.
        for args, message in cases:
            with self.subTest(args=args[:3]):
                opts = args[:2] if args[0] == "-p" else []
                rest = args[len(opts):]
                result = harness.run("sigtap", opts + ["127.0.0.1"] + rest, cwd=self.dir)
                self.check_die(result, message)


class Events(harness.TempDirTest):
    def test_signalling_state_line(self):
        with Vexasim() as sim:
            run = harness.Running("sigtap", [sim.address, "1A", "16", "f"], cwd=self.dir)
            run.wait_for_stderr("changed state to", 10)
            run.interrupt()
            result = run.finish()
        self.assertRegex(result.err, TIMESTAMP +
                         r"signalling job m2mo\d+ changed state to 'in_service'\n")

    def test_sdh_messages_silent_and_others_printed(self):
        faults = ["--fault", "event-every 200 <event><sdh_message name='sdh1' state='LOS'/></event>",
                  "--fault", "event-every 300 <event><alarm name='pcm1A' value='AIS'/></event>"]
        with Vexasim("--rate", "10", *faults) as sim:
            run = harness.Running("sigtap", ["-l", sim.address, "1A", "16", "f"], cwd=self.dir)
            self.assertTrue(run.wait_for_stderr("alarm: name=pcm1A value=AIS \n", 10))
            run.interrupt()
            result = run.finish()
        self.assertNotIn("sdh", result.err)
        self.assertRegex(result.err, TIMESTAMP + r"event: alarm: name=pcm1A value=AIS \n")


if __name__ == "__main__":
    unittest.main()
