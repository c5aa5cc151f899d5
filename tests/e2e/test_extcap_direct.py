# SPDX-License-Identifier: BSD-2-Clause
"""vexa-extcap run directly, as Wireshark runs it, against the simulated unit or a
scripted one: the capture dialog's options as the commands the unit receives, a
termination request that ends the capture with every packet written, every end of
the set-up (die, a failed check, a signal) with its message on the error stream, and
the debug log of the unit's commands and answers."""

import datetime
import os
import re
import signal
import subprocess
import time
import unittest
import zoneinfo

import harness
from extcap_e2e import wait_for_size
from scripted_peer import ScriptedPeer, Step, connect_steps
from sigtap_e2e import libpcap_packets
from torture_e2e import records_received
from vexasim import Vexasim

BOARD_QUERY = "<query><resource name='board'/></query>"
# A capture Wireshark's termination request ends: the program writes every packet, then
# ends as the request would have ended it.
TERMINATED = -signal.SIGTERM


def capture(unit, channels="1A 16", fifo="out.pcapng", extra=()):
    """vexa-extcap's command line for a capture, as Wireshark gives it."""
    return (["--capture", "--extcap-interface", "vexa", "--fifo", fifo, "--unit", unit,
             "--channels", channels] + list(extra))


class Direct(harness.TempDirTest):
    def capture_until_terminated(self, sim, dialog, out, size=2000):
        """Runs vexa-extcap into `out` (a plain file for the FIFO) until it holds `size`
        bytes, then asks it to end as Wireshark does; returns its Result. The file's
        first byte comes after the set-up."""
        extcap = harness.Running("vexa-extcap", ["--capture", "--extcap-interface", "vexa",
                                                 "--fifo", out, "--unit", sim.address] + dialog)
        wait_for_size(out, size)
        extcap.proc.send_signal(signal.SIGTERM)
        return extcap.finish()

    def test_termination_request_ends_with_every_packet_written(self):
        out = self.path("direct.pcapng")
        with Vexasim("--rate", "200") as sim:
            result = self.capture_until_terminated(sim, ["--channels", "1A 2A 16"], out)
        self.assertEqual(result.status, TERMINATED, result)
        self.assertEqual(result.stderr, b"")
        rows = harness.tshark_fields(out, ["frame.interface_id", "frame.len"])
        self.assertGreater(len(rows), 20)
        self.assertEqual({row[0] for row in rows}, {"0", "1"})

    @unittest.skipIf(harness.UNDER_WINE, "the system-call shim is a Linux library")
    def test_termination_request_in_a_flood_keeps_every_unit_received(self):
        """Wireshark's request while the unit floods the capture (the program never
        waits): every unit received is in the FIFO's file, read to its end, and the
        program ends by the signal."""
        for number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=number), Vexasim("--flood", "1000000") as sim:
                received = self.path(f"received{int(number)}")
                os.mkdir(received)
                out = self.path(f"flood{int(number)}.pcapng")
                env = harness.shim_environment({"VEXA_RECV_LOG": received,
                                                "VEXA_SIGNAL_AFTER": f"300000:{int(number)}"})
                result = harness.Running("vexa-extcap", capture(sim.address, fifo=out),
                                         env=env).finish(timeout=60)
                self.assertEqual(result.status, -number, result)
                self.assertRegex(result.err, r"^torture: signal \d+ after \d+ bytes received\n$")
                expected = records_received(received)
                self.assertGreater(expected, 1000)
                self.assertEqual(len(harness.tshark_fields(out, ["frame.number"])), expected)
                self.assertEqual(libpcap_packets(out), expected)

    def test_info_log_without_a_file_leaves_the_error_stream_empty(self):
        """Wireshark shows the error stream as the capture's error: lines below a
        warning stay off it when the capture ends well."""
        for level in ("info", "debug"):
            with self.subTest(level=level), Vexasim("--rate", "200") as sim:
                out = self.path(f"{level}.pcapng")
                result = self.capture_until_terminated(sim, ["--channels", "1A 16", "--log-level",
                                                             level], out)
                self.assertEqual(result.status, TERMINATED, result)
                self.assertEqual(result.err, "")
                self.assertGreater(len(harness.tshark_fields(out, ["frame.number"])), 0)

    def test_dialog_options_reach_the_unit(self):
        set2 = ("<set name='pcm1A'><attribute name='status' value='enabled'/>"
                "<attribute name='tx_enabled' value='false'/></set>")
        set3 = set2.replace("</set>", "<attribute name='monitoring' value='true'/></set>")
        cases = [
            ([], "vexa2.1", [set2, "<new><mtp2_monitor  ip_addr='127.0.0.1' ip_port='P' tag='0'>"
                                   "<pcm_source span='1A' timeslot='16'/></mtp2_monitor></new>"]),
            (["--drop-fisu", "--esnf", "--bandwidth", "56", "--monitor-20db"], "vexa2.1",
             [set3, "<new><mtp2_monitor  fisu='no' esnf='yes' ip_addr='127.0.0.1' ip_port='P' "
                    "tag='0'><pcm_source span='1A' timeslot='16' bandwidth='56'/></mtp2_monitor>"
                    "</new>"]),
            (["--skip-l1", "--protocol", "raw"], "vexa2.1",
             ["<new><raw_monitor ip_addr='127.0.0.1' ip_port='P' tag='0'>"
              "<pcm_source span='1A' timeslot='16'/></raw_monitor></new>"]),
            (["--protocol", "aal5", "--atm", "0:5", "--channels", "sdh1:hop1_1"], "orla3.0",
             ["<enable name='sdh1'><attribute name='payload' value='ATM'/></enable>",
              "<new><atm_aal5_monitor ip_addr='127.0.0.1' ip_port='P' tag='0' vpi='0' vci='5'>"
              "<sdh_source name='sdh1:hop1_1'/></atm_aal5_monitor></new>"]),
        ]
        for number, (dialog, profile, expected) in enumerate(cases):
            with self.subTest(dialog=dialog), Vexasim("-v", "--profile", profile) as sim:
                channels = [] if "--channels" in dialog else ["--channels", "1A 16"]
                result = self.capture_until_terminated(sim, channels + dialog,
                                                       self.path(f"o{number}.pcapng"), size=1)
                self.assertEqual(result.status, TERMINATED, result)
                sent = re.findall(r"^vexasim: ctrl1 <- (.*)$", sim.stderr(), re.M)
                sent = [re.sub(r"ip_port='\d+'", "ip_port='P'", c) for c in sent]
                set_up = [c for c in sent if not c.startswith(("<nop/>", "<query>"))]
                self.assertEqual(set_up, expected, sim.stderr())


class ReaderLeaves(harness.TempDirTest):
    """Wireshark ends a capture by closing its end of the pipe: the program ends quietly,
    with status 0, on Linux (a FIFO) and on Windows (a named pipe that Wireshark made)."""

    def test_reader_closing_the_pipe_ends_the_capture_quietly(self):
        wanted = 3000
        with Vexasim("--rate", "500") as sim:
            if harness.UNDER_WINE:
                pipe = "\\\\.\\pipe\\vexa-extcap-" + os.path.basename(self.dir)
                reader = subprocess.Popen(harness.wine_helper("pipe_server") + [pipe, str(wanted)],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                self.assertEqual(reader.stderr.readline(), b"pipe_server: listening\r\n")
            else:
                pipe = self.path("fifo")
                os.mkfifo(pipe)
                # the reader takes what it wants, then leaves
                reader = subprocess.Popen(["head", "-c", str(wanted), pipe],
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            extcap = harness.Running("vexa-extcap", capture(sim.address, fifo=pipe))
            taken, reader_err = reader.communicate(timeout=30)
            result = extcap.finish(timeout=20)
        self.assertEqual(reader.returncode, 0, reader_err)
        self.assertEqual(len(taken), wanted)
        self.assertFalse(result.timed_out)
        self.assertEqual((result.status, result.err), (0, ""), result)
        partial = self.path("taken.pcapng")
        with open(partial, "wb") as f:
            f.write(taken)
        # the packets the reader took before it left, as it saw them
        rows = subprocess.run([harness.tshark(), "-r", partial, "-T", "fields", "-e", "frame.number"],
                              capture_output=True).stdout.split()
        self.assertGreater(len(rows), 0)


class SetupEnds(harness.TempDirTest):
    """A set-up the unit's answers end: the message, with the answer that ended it, is
    on the error stream at once."""

    def test_answers_that_end_the_set_up(self):
        cases = [
            # the unit's answer to the board query, exit status, the error stream
            ("<foo/>", harness.ABORT_STATUS,
             r"^don't know what this is: foo\nVEXA response: <foo/>\n"
             r"Assertion failed: !\"unknown tag\", file vexa_client_xml_parse, line \d+\n"),
            ("<error>no board here</error>", harness.USAGE_EXIT,
             r"^VEXA response: <error>no board here</error>\n"
             r"Unable to query hardware architecture\. Giving up\.\n$"),
        ]
        for answer, status, err in cases:
            with self.subTest(answer=answer):
                with ScriptedPeer(connect_steps() + [Step(answer)], hold=2) as peer:
                    result = harness.run("vexa-extcap", capture(peer.address,
                                                                fifo=self.path("out")))
                self.assertEqual(result.status, status, result)
                self.assertRegex(result.err, err)
                self.assertFalse(result.paused_in_die)
                self.assertEqual(peer.commands[-1][1], BOARD_QUERY)

    def test_refusals_say_how_to_see_more(self):
        more = "(--log-level debug, the Debug options' log level, gives more information)"
        cases = [
            # the unit's refusal, the message that follows its answer
            ("answer-match mtp2_monitor => <error>no such timeslot</error>",
             f"Setting up MTP2 monitoring failed. {more}"),
            ("answer-match <set => <error>no such span</error>", f"Setting up L1 failed. {more}"),
        ]
        for fault, message in cases:
            with self.subTest(fault=fault), Vexasim("--fault", fault) as sim:
                result = harness.run("vexa-extcap", capture(sim.address, fifo=self.path("out")))
                answer = fault.split(" => ")[1]
                self.assertEqual(result.status, harness.USAGE_EXIT, result)
                self.assertEqual(result.err, f"VEXA response: {answer}\n{message}\n")


class SetupSignals(harness.TempDirTest):
    """A signal that ends the program names itself and what the program was doing."""

    def test_signals_name_themselves(self):
        cases = [
            (signal.SIGTERM, "a termination request", True),
            (signal.SIGSEGV, "a segmentation fault", True),
            (signal.SIGSEGV, "a segmentation fault", False),
        ]
        for number, what, during_set_up in cases:
            with self.subTest(signal=number, during_set_up=during_set_up):
                out = self.path("out")
                if during_set_up:
                    # the unit never answers the board query
                    with ScriptedPeer(connect_steps(), hold=5) as peer:
                        extcap = harness.Running("vexa-extcap", capture(peer.address, fifo=out))
                        deadline = time.monotonic() + 10
                        while len(peer.commands) < 4 and time.monotonic() < deadline:
                            time.sleep(0.02)
                        self.assertEqual(peer.commands[-1][1], BOARD_QUERY)
                        extcap.proc.send_signal(number)
                        result = extcap.finish()
                    doing = "setting the capture up"
                else:
                    with Vexasim("--rate", "200") as sim:
                        extcap = harness.Running("vexa-extcap", capture(sim.address, fifo=out))
                        wait_for_size(out, 2000)
                        extcap.proc.send_signal(number)
                        result = extcap.finish()
                    doing = "capturing"
                    self.assertGreater(len(harness.tshark_fields(out, ["frame.number"])), 0)
                self.assertEqual(result.status, -number, result)
                self.assertEqual(result.err, f"vexa-extcap: ended by {what} while {doing}\n")


class DebugLog(harness.TempDirTest):
    def test_debug_log_traces_the_units_commands_and_answers(self):
        line = r"^ \*\* \(vexa-extcap\) \d\d:\d\d:\d\d\.\d{6} \[vexa-extcap (\w+)\] -- (.*)$"
        cases = [
            # log level, the levels the log shows, whether it shows the unit's messages
            ("debug", {"INFO", "DEBUG"}, True),
            ("info", {"INFO"}, False),
            ("message", set(), False),
        ]
        for level, shown, traced in cases:
            with self.subTest(level=level):
                log = self.path(f"{level}.log")
                out = self.path(f"{level}.pcapng")
                with Vexasim("-v") as sim:
                    extcap = harness.Running("vexa-extcap", capture(
                        sim.address, fifo=out, extra=["--log-level", level, "--log-file", log]))
                    wait_for_size(out, 2000)
                    extcap.proc.send_signal(signal.SIGTERM)
                    result = extcap.finish()
                    sent = re.findall(r"^vexasim: ctrl1 <- (.*)$", sim.stderr(), re.M)
                self.assertEqual(result.status, TERMINATED, result)
                self.assertEqual(result.err, "", "the log goes to its file")
                self.assertGreater(len(harness.tshark_fields(out, ["frame.number"])), 0)
                with open(log, encoding="latin-1") as f:
                    entries = [re.match(line, text).groups() for text in f.read().splitlines()]
                self.assertEqual({entry[0] for entry in entries}, shown)
                commands = [text[len("VEXA command: "):] for kind, text in entries
                            if text.startswith("VEXA command: ")]
                answers = [text for kind, text in entries if text.startswith("VEXA response: ")]
                if traced:
                    self.assertEqual(commands, sent)
                    self.assertIn("VEXA response: <ok/>", answers)
                else:
                    self.assertEqual(commands + answers, [])

    def test_without_a_file_the_log_is_on_the_error_stream(self):
        fault = "answer-match mtp2_monitor => <error>no such timeslot</error>"
        with Vexasim("--fault", fault) as sim:
            result = harness.run("vexa-extcap", capture(sim.address, fifo=self.path("out"),
                                                        extra=["--log-level", "debug"]))
        self.assertEqual(result.status, harness.USAGE_EXIT, result)
        self.assertRegex(result.err, r"\[vexa-extcap DEBUG\] -- VEXA command: <nop/>\n")
        self.assertTrue(result.err.endswith(
            "[vexa-extcap DEBUG] -- VEXA response: <error>no such timeslot</error>\n"
            "VEXA response: <error>no such timeslot</error>\n"
            "Setting up MTP2 monitoring failed. (--log-level debug, the Debug options' log "
            "level, gives more information)\n"), result.err)

    def test_the_log_shows_the_local_time(self):
        # A zone named in TZ by its region, an hour or two from UTC. Under Wine the
        # Windows program takes its zone from TZ too.
        zone = "Europe/Berlin"
        fault = "answer-match mtp2_monitor => <error>no such timeslot</error>"
        with Vexasim("--fault", fault) as sim:
            result = harness.run("vexa-extcap", capture(sim.address, fifo=self.path("out"),
                                                        extra=["--log-level", "debug"]),
                                 env=dict(os.environ, TZ=zone))
        now = datetime.datetime.now(zoneinfo.ZoneInfo(zone))
        clocks = re.findall(r"^ \*\* \(vexa-extcap\) (\d\d):(\d\d):(\d\d)\.\d{6} ", result.err,
                            re.M)
        self.assertTrue(clocks, result)
        hours, minutes, seconds = (int(field) for field in clocks[0])
        shown = (hours * 60 + minutes) * 60 + seconds
        difference = ((now.hour * 60 + now.minute) * 60 + now.second - shown) % 86400
        self.assertLess(min(difference, 86400 - difference), 120, clocks[0])


if __name__ == "__main__":
    unittest.main()
