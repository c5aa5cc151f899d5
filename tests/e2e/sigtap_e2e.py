# SPDX-License-Identifier: BSD-2-Clause
"""What the sigtap end-to-end tests share: expected command texts, the -v echo with
the data port made constant, packet counts read by tshark, and running sigtap
against a simulator."""

import re

import harness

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


def sigtap_args(sim, options, channels_and_file):
    return options + [sim.address] + channels_and_file


def run_capture(sim, options, channels_and_file, cwd, **kw):
    return harness.run("sigtap", sigtap_args(sim, options, channels_and_file), cwd=cwd, **kw)
