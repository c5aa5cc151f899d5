# SPDX-License-Identifier: BSD-2-Clause
"""tsinject, run as the real binary against vexasim: the usage text, the pieces and
their progress numbers, the summary line, the wait for the player's end, -l, the
refusals before anything is played (timeslot, file, span name, player), the
file's octets arriving unchanged on the timeslot, and WAV files played as their
samples in A-law (recorded back with tsrecord, CPython's G.711 code the referee of the
conversions) or refused before the unit is touched."""

import os
import re
import struct
import time
import unittest
import warnings

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    import audioop

import harness
from vexasim import Client, DataListener, Vexasim, attributes

PAUSE = harness.PAUSE
USAGE_REST = (
    "\n"
    "tsinject [-v] <VEXA-IP> <span> <timeslot> <filename>\n"
    "\n"
    "Play the contents of a file on a timeslot.\n"
    "\n"
    "-v: print the API commands and responses (verbose)\n"
    "-l: do not set up L1; assume it's already set up\n"
    "<VEXA-IP> is the VEXA's IP address or hostname\n"
    "<span> is the name of a span, e.g. '1A'\n"
    "<ts> is a timeslot number, from 1 to 31\n"
    "<filename> is the file to read data from\n"
    "a WAV file (8000 Hz mono A-law, mu-law or 16-bit linear PCM) is played as A-law\n"
    "\n"
    "Typical use:\n"
    "./tsinject 172.16.1.10 1A 1 audio/mfc_fwd_4\n")
SET_1A = "<set name='pcm1A'><attribute name='status' value='enabled'/></set>"


def after_connect(result):
    """The commands sent after the connect's own three."""
    return harness.commands_sent(result.err)[3:]


def player_command(span, ts):
    return re.compile(rf"<new><player><tcp_source ip_addr='127\.0\.0\.1' ip_port='\d+'/>"
                      rf"<pcm_sink span='{span}' timeslot='{ts}'/></player></new>$")


class Usage(unittest.TestCase):
    def test_wrong_command_lines_print_the_usage_at_once(self):
        for args in ([], ["10.0.0.1", "1A", "1"], ["10.0.0.1", "1A", "1", "f", "extra"],
                     ["-x", "10.0.0.1", "1A", "1", "f"], ["-", "10.0.0.1", "1A", "1", "f"],
                     ["-l", "-v"]):
            with self.subTest(args=args):
                result = harness.run("tsinject", args, timeout=10)
                self.assertFalse(result.paused_in_die)
                harness.assert_usage(self, result, "tsinject", USAGE_REST)

    def test_a_span_name_too_long_is_refused_before_connecting(self):
        # Nothing listens at the address: had it tried to connect, it would say so.
        for span, refused in (("A" * 16, False), ("A" * 17, True)):
            with self.subTest(length=len(span)):
                result = harness.run("tsinject", [harness.unused_address(), span, "1", "f"])
                if refused:
                    self.assertEqual(result.status, harness.USAGE_EXIT, result)
                    self.assertFalse(result.paused_in_die)
                    self.assertEqual(result.err, f"span names have at most 16 characters, "
                                                 f"not '{span}'. Aborting\n")
                else:
                    self.assertTrue(result.paused_in_die, result)
                    self.assertEqual(result.err, "Unable to connect to the VEXA. Giving up.\n" + PAUSE)


class Playing(harness.TempDirTest):
    def file_of(self, size):
        path = self.path(f"data{size}")
        with open(path, "wb") as f:
            f.write(bytes(i % 251 for i in range(size)))
        return path

    def test_pieces_progress_and_summary(self):
        cases = [(3201, "0 1600 3200 wrote 3201 octets to the <player>\n"),
                 (1600, "0 wrote 1600 octets to the <player>\n"),
                 (0, "wrote 0 octets to the <player>\n")]
        with Vexasim("--line-speed", "20") as sim:
            for size, printed in cases:
                with self.subTest(size=size):
                    result = harness.run("tsinject", [sim.address, "1A", "7", self.file_of(size)])
                    self.assertEqual(result.status, 0, result)
                    self.assertEqual(result.stdout, b"")
                    events = r"(?:" + harness.TIMESTAMP + r"event: [^\n]*\n)*"
                    self.assertRegex(result.err, "^" + events + re.escape(printed + "all done\n") + "$")

    def test_the_commands_with_and_without_l1_set_up(self):
        with Vexasim("--line-speed", "20") as sim:
            for options, first in (([], [SET_1A]), (["-l"], [])):
                with self.subTest(options=options):
                    result = harness.run("tsinject", options + ["-v", sim.address, "1A", "7",
                                                                self.file_of(10)])
                    self.assertEqual(result.status, 0, result)
                    sent = after_connect(result)
                    self.assertEqual(sent[:len(first)], first)
                    self.assertEqual(len(sent), len(first) + 2, sent)
                    self.assertRegex(sent[-2], player_command("1A", 7))
                    self.assertEqual(sent[-1], "<bye/>")

    def test_it_waits_until_the_unit_has_played_everything(self):
        # Two seconds of octets at the line's own pace; sending them takes no time.
        with Vexasim() as sim:
            start = time.monotonic()
            result = harness.run("tsinject", [sim.address, "1A", "7", self.file_of(16000)])
            seconds = time.monotonic() - start
        self.assertEqual(result.status, 0, result)
        self.assertGreater(seconds, 1.8)
        self.assertLess(seconds, 6)

    def test_refusals_before_anything_is_played(self):
        missing = self.path("missing")
        cases = [
            (["1A", "32", missing], "valid timeslots are 1--31, not 32. Aborting\n", [SET_1A]),
            (["1A", "0", missing], "valid timeslots are 1--31, not 0. Aborting\n", [SET_1A]),
            (["1A", "7", missing], f"unable to open {missing}, aborting\n", [SET_1A]),
        ]
        with Vexasim() as sim:
            for args, message, sent in cases:
                with self.subTest(args=args):
                    result = harness.run("tsinject", ["-v", sim.address] + args)
                    self.assertEqual(result.status, harness.USAGE_EXIT, result)
                    self.assertFalse(result.paused_in_die)
                    self.assertTrue(result.err.endswith(message), result)
                    self.assertEqual(after_connect(result), sent)

    def test_a_read_error_is_not_the_end_of_the_file(self):
        # A directory opens on Linux and fails at its first read; Windows does not open
        # a directory as a file at all.
        folder = self.path("a_folder")
        os.mkdir(folder)
        with Vexasim() as sim:
            result = harness.run("tsinject", ["-v", sim.address, "1A", "7", folder])
        self.assertEqual(result.status, harness.USAGE_EXIT, result)
        self.assertFalse(result.paused_in_die)
        self.assertNotIn("wrote", result.err)
        self.assertNotIn("all done", result.err)
        if harness.UNDER_WINE:
            self.assertTrue(result.err.endswith(f"unable to open {folder}, aborting\n"), result)
            self.assertEqual(after_connect(result), [SET_1A])
        else:
            self.assertTrue(result.err.endswith(f"unable to read {folder} after 0 octets, "
                                                "aborting\n"), result)
            self.assertEqual(len(after_connect(result)), 2, result)
            self.assertRegex(after_connect(result)[1], player_command("1A", 7))

    def test_failures_that_end_through_die(self):
        cases = [
            (["9Z", "7", "data10"], "unable to start a player on the VEXA. Use -v to see more details.\n"),
            (["1A", "x", "data10"], "attempted to convert 'x' to an integer\n"
                                    "can't convert value to an integer\n"),
        ]
        self.file_of(10)
        with Vexasim() as sim:
            for args, message in cases:
                with self.subTest(args=args):
                    result = harness.run("tsinject", [sim.address] + args[:2] + [self.path(args[2])])
                    self.assertTrue(result.paused_in_die, result)
                    self.assertTrue(result.err.endswith(message + PAUSE), result)

    def test_a_piece_sent_only_in_part_ends_the_program(self):
        # Every send of a whole piece takes only half of it.
        env = harness.shim_environment({"VEXA_SHORT_SEND_OF": "1600"})
        with Vexasim() as sim:
            result = harness.run("tsinject", [sim.address, "1A", "7", self.file_of(3201)], env=env)
        self.assertTrue(result.paused_in_die, result)
        self.assertTrue(result.err.endswith(
            "the player TCP socket took only 800 of 1600 octets. Aborting\n" + PAUSE), result)
        self.assertNotIn("wrote", result.err)

    def test_the_octets_reach_the_timeslot_unchanged(self):
        # A recorder and a raw monitor on the timeslot both hear exactly the file, in
        # order; at this line speed the player's steps are longer than one signal unit.
        data = bytes((i * 7 + i // 300) % 256 for i in range(40000))
        path = self.path("octets")
        with open(path, "wb") as f:
            f.write(data)
        slot = "<pcm_source span='2B' timeslot='30'/>"
        with Vexasim("--line-speed", "100") as sim, Client(sim.address) as c, \
                DataListener() as recorded, DataListener() as monitored:
            for job in (f"<recorder>{slot}<tcp_sink ip_addr='127.0.0.1' ip_port='{recorded.port}'/>"
                        "</recorder>",
                        f"<raw_monitor ip_addr='127.0.0.1' ip_port='{monitored.port}' tag='3'>{slot}"
                        "</raw_monitor>"):
                answer = c.command(f"<new>{job}</new>")[1]
                self.assertIsNotNone(attributes(answer, "job"), answer)
            recorder, _ = recorded.accept()
            monitor, _ = monitored.accept()
            result = harness.run("tsinject", ["-l", sim.address, "2B", "30", path])
            self.assertEqual(result.status, 0, result)
            self.assertEqual(received(recorder, lambda heard: len(heard) >= len(data)), data)
            self.assertIn(data, monitor_bodies(monitor, data))


GUID_TAIL = bytes.fromhex("000000001000800000aa00389b71")


def chunk(name, body, stated=None):
    size = len(body) if stated is None else stated
    return name + struct.pack("<I", size) + body + (b"\0" if len(body) % 2 else b"")


def fmt(tag, channels=1, rate=8000, bits=8, extensible_tag=None):
    body = struct.pack("<HHIIHH", tag, channels, rate, rate * channels * bits // 8,
                       channels * bits // 8, bits)
    if extensible_tag is not None:
        body += struct.pack("<HHI", 22, bits, 4) + struct.pack("<H", extensible_tag) + GUID_TAIL
    return chunk(b"fmt ", body)


def wav(*chunks, form=b"WAVE"):
    body = form + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def tone(count, width):
    """`count` samples of a loud sweep: 16-bit linear, or 8-bit octets of every value."""
    if width == 2:
        return b"".join(struct.pack("<h", (i * 611) % 65536 - 32768) for i in range(count))
    return bytes((i * 7 + i // 256) % 256 for i in range(count))


class WavFiles(harness.TempDirTest):
    def file_with(self, name, content):
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def test_each_kind_is_played_as_its_alaw_samples(self):
        alaw, ulaw, linear = tone(8000, 1), tone(8000, 1), tone(8000, 2)
        as_alaw = lambda samples: audioop.lin2alaw(samples, 2)
        from_ulaw = audioop.lin2alaw(audioop.ulaw2lin(ulaw, 2), 2)
        cases = [  # name, file, octets played
            ("alaw.wav", wav(fmt(6), chunk(b"fact", struct.pack("<I", 8000)), chunk(b"data", alaw)),
             alaw),
            ("mulaw.wav", wav(fmt(7), chunk(b"data", ulaw)), from_ulaw),
            ("linear.wav", wav(fmt(1, bits=16), chunk(b"data", linear)), as_alaw(linear)),
            ("extensible.wav", wav(chunk(b"LIST", b"INFOISFT\5\0\0\0vexa\0"),
                                   fmt(0xFFFE, bits=16, extensible_tag=1),
                                   chunk(b"data", linear)), as_alaw(linear)),
            ("extensible_mulaw.wav", wav(fmt(0xFFFE, bits=8, extensible_tag=7),
                                         chunk(b"data", ulaw)), from_ulaw),
            # a file whose writer never fixed its sizes: what it holds is played
            ("growing.wav", wav(fmt(6), chunk(b"data", alaw, stated=0xFFFFFFFF)), alaw),
            # neither half a sample nor what follows the samples is played
            ("trailer.wav", wav(fmt(1, bits=16), chunk(b"data", linear + linear[:1]),
                                chunk(b"LIST", b"x" * 999)), as_alaw(linear)),
        ]
        with Vexasim("--line-speed", "20") as sim:
            for name, content, octets in cases:
                with self.subTest(name=name):
                    path = self.file_with(name, content)
                    recorded = self.path("recorded_" + name)
                    rec = harness.Running("tsrecord", ["-d", "1", sim.address, "2A", "9",
                                                       recorded])
                    self.addCleanup(lambda: rec.proc.poll() is None and rec.proc.kill())
                    self.assertTrue(rec.wait_for_stderr("recording, press ^C to stop\n"),
                                    rec.stderr_so_far())
                    result = harness.run("tsinject", ["-l", sim.address, "2A", "9", path])
                    self.assertEqual(result.status, 0, result)
                    self.assertIn(f"wrote {len(octets)} octets to the <player>\n", result.err)
                    self.assertEqual(rec.finish().status, 0)
                    self.assertEqual(harness.soxi(recorded)["samples"], 8000)
                    self.assertEqual(harness.sox_octets(recorded), octets)

    def test_a_wav_file_tsinject_cannot_play_is_refused_before_the_unit_is_touched(self):
        plays = "; tsinject plays 8000 Hz mono A-law, mu-law or 16-bit linear PCM. Aborting\n"
        damaged = "a WAV file that cannot be played: "
        data = chunk(b"data", b"\x55" * 100)
        cases = [  # name, file, message after the file name
            ("cd.wav", wav(fmt(1, 2, 44100, 16), data),
             "a WAV file of 2 channels, 44100 Hz, 16-bit linear PCM" + plays),
            ("eight.wav", wav(fmt(1, bits=8), data),
             "a WAV file of 1 channel, 8000 Hz, 8-bit linear PCM" + plays),
            ("wide.wav", wav(fmt(6, rate=16000), data),
             "a WAV file of 1 channel, 16000 Hz, 8-bit A-law" + plays),
            ("float.wav", wav(fmt(3, bits=32), data),
             "a WAV file of 1 channel, 8000 Hz, 32-bit floating-point" + plays),
            ("gsm.wav", wav(fmt(0x31, bits=0), data),
             "a WAV file of 1 channel, 8000 Hz, 0-bit format 0x0031" + plays),
            ("unknown.wav", wav(fmt(0xFFFE, bits=16, extensible_tag=1)[:-2] + b"\xff\xff", data),
             "a WAV file of 1 channel, 8000 Hz, 16-bit extensible format of unknown kind" + plays),
            ("no_data.wav", wav(fmt(6)), damaged + "it ends before its data chunk. Aborting\n"),
            ("cut.wav", wav(fmt(6))[:30], damaged + "it ends inside its fmt chunk. Aborting\n"),
            ("first.wav", wav(data, fmt(6)),
             damaged + "its data chunk comes before any fmt chunk. Aborting\n"),
            ("short_fmt.wav", wav(chunk(b"fmt ", b"\6\0\1\0"), data),
             damaged + "its fmt chunk is 4 bytes long, not at least 16. Aborting\n"),
            ("big_list.wav", wav(chunk(b"LIST", b"x" * 70000), fmt(6), data),
             damaged + "its header is longer than 65536 bytes. Aborting\n"),
            ("huge_chunk.wav", wav(chunk(b"LIST", b"x" * 10, stated=0xFFFFFFF0), fmt(6), data),
             damaged + "it ends before its data chunk. Aborting\n"),
        ]
        # Nothing listens at the address: had it tried to connect, it would say so.
        address = harness.unused_address()
        for name, content, message in cases:
            with self.subTest(name=name):
                path = self.file_with(name, content)
                result = harness.run("tsinject", [address, "1A", "1", path])
                self.assertEqual(result.status, harness.USAGE_EXIT, result)
                self.assertFalse(result.paused_in_die)
                self.assertEqual(result.err, f"{path}: {message}")

    @unittest.skipIf(harness.UNDER_WINE, "the FIFO is a Linux one, which the .exe cannot open")
    def test_a_pipe_whose_first_read_is_short_plays_whole(self):
        # The first read gives less than a header; what comes later still plays, as its
        # samples when the whole is a WAV file, else unchanged.
        linear = tone(8000, 2)
        cases = [("raw", [b"RI", b"FX" + b"\xd5" * 3000], b"RIFX" + b"\xd5" * 3000),
                 ("wav", [b"RIFF", wav(fmt(1, bits=16), chunk(b"data", linear))[4:]],
                  audioop.lin2alaw(linear, 2))]
        with Vexasim("--line-speed", "20") as sim:
            for name, parts, octets in cases:
                with self.subTest(name=name):
                    fifo = self.path(name + ".fifo")
                    os.mkfifo(fifo)
                    recorded = self.path(name + ".al")
                    rec = harness.Running("tsrecord", [sim.address, "1A", "5", recorded])
                    self.addCleanup(lambda: rec.proc.poll() is None and rec.proc.kill())
                    self.assertTrue(rec.wait_for_stderr("recording, press ^C to stop\n"))
                    player = harness.Running("tsinject", [sim.address, "1A", "5", fifo])
                    with open(fifo, "wb", buffering=0) as writer:
                        for part in parts:
                            writer.write(part)
                            time.sleep(0.3)
                    result = player.finish()
                    self.assertEqual(result.status, 0, result)
                    self.assertIn(f"wrote {len(octets)} octets to the <player>\n", result.err)
                    end = time.monotonic() + 10
                    while os.path.getsize(recorded) < len(octets) and time.monotonic() < end:
                        time.sleep(0.02)
                    rec.interrupt()
                    rec.finish()
                    with open(recorded, "rb") as f:
                        self.assertEqual(f.read(), octets)

    def test_a_file_without_the_header_plays_unchanged(self):
        cases = [("avi", wav(chunk(b"avih", b"x" * 4000), form=b"AVI ")),
                 ("riff_only", b"RIFF"), ("riff_cut", b"RIFF\0\0\0\0WAV"),
                 ("wave_late", b"xRIFF\0\0\0\0WAVE" + b"\xd5" * 2000)]
        with Vexasim("--line-speed", "20") as sim:
            for name, content in cases:
                with self.subTest(name=name):
                    path = self.file_with(name, content)
                    recorded = self.path(name + ".al")
                    rec = harness.Running("tsrecord", [sim.address, "1A", "4", recorded])
                    self.addCleanup(lambda: rec.proc.poll() is None and rec.proc.kill())
                    self.assertTrue(rec.wait_for_stderr("recording, press ^C to stop\n"))
                    result = harness.run("tsinject", [sim.address, "1A", "4", path])
                    self.assertEqual(result.status, 0, result)
                    self.assertIn(f"wrote {len(content)} octets to the <player>\n", result.err)
                    end = time.monotonic() + 10
                    while os.path.getsize(recorded) < len(content) and time.monotonic() < end:
                        time.sleep(0.02)
                    rec.interrupt()
                    rec.finish()
                    with open(recorded, "rb") as f:
                        self.assertEqual(f.read(), content)


def received(conn, enough, seconds=10):
    """What arrives on a connection until `enough` says so (or it closes, or time is up)."""
    heard = b""
    end = time.monotonic() + seconds
    while not enough(heard) and time.monotonic() < end:
        chunk = conn.recv(65536)
        if not chunk:
            break
        heard += chunk
    return heard


def monitor_bodies(conn, wanted):
    """The bodies of a raw monitor's signal units, joined, read until `wanted` is in them."""
    stream = received(conn, lambda heard: wanted in bodies_of(heard))
    return bodies_of(stream)


def bodies_of(stream):
    bodies = []
    while len(stream) >= 2 and len(stream) - 2 >= int.from_bytes(stream[:2], "big"):
        n = int.from_bytes(stream[:2], "big")
        bodies.append(stream[2 + 10:2 + n])   # after the tag and the timestamp
        stream = stream[2 + n:]
    return b"".join(bodies)


if __name__ == "__main__":
    unittest.main()
