# SPDX-License-Identifier: BSD-2-Clause
"""What the dchanterm end-to-end tests share: the terminal's lines, the commands it
sends, and running it until its terminal shows what a test waits for."""

import re
import time

import harness

PAUSE = harness.PAUSE
STARTED = "lapd started, press ^C to abort\n"
CONFIRM = "dl-establish-conf received, data link is up, sending data\n"
INDICATION = "dl-establish-ind received, data link is up\n"
RELEASE = "got dl-release-ind, resending dl_establish_req\n"
HELLO = "got LAPD payload data, len=11, hexdump=68 65 6c 6c 6f (hello)\n"
CLOSED = "LAPD data socket from VEXA unexpectedly closed\n\n" + PAUSE

SET = ("<set name='pcm{}'><attribute name='status' value='enabled'/>"
       "<attribute name='framing' value='multiframe'/></set>")
LAPD_LAYER = ("<new><lapd_layer side='{side}' sapi='0' tei='0' ip_addr='127.0.0.1' ip_port='P' "
              "tag='0'><pcm_source span='{span}' timeslot='{ts}'/><pcm_sink span='{span}' "
              "timeslot='{ts}'/></lapd_layer></new>")

# The layer's log lines in the simulator's -v output, one per primitive from dchanterm.
ESTABLISH_REQUESTS = re.compile(r"^vexasim: ldly\d+: DL-ESTABLISH request$", re.M)
DATA_REQUESTS = re.compile(r"^vexasim: ldly\d+: DL-DATA request of 11 bytes$", re.M)


def constant_port(command):
    return re.sub(r"ip_port='\d+'", "ip_port='P'", command)


def start(args):
    return harness.Running("dchanterm", args)


def until_output(running, text, settle=0.5, timeout=10):
    """Waits until the terminal shows `text`, lets it run `settle` seconds more (so that
    anything it would wrongly print next shows), interrupts it and returns the Result."""
    shown = running.wait_for_stdout(text, timeout)
    if shown:
        time.sleep(settle)
    running.interrupt()
    result = running.finish()
    if not shown:
        raise AssertionError(f"dchanterm never printed {text!r}: {result}")
    return result


def run_until(args, text, settle=0.5, timeout=10):
    return until_output(start(args), text, settle, timeout)
