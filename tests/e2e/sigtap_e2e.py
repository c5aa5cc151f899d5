# SPDX-License-Identifier: BSD-2-Clause
"""What the sigtap end-to-end tests share: expected command texts, the -v echo with
the data port made constant, packet counts read by tshark, and running sigtap
against a simulator."""

import ctypes
import ctypes.util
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


def libpcap_packets(path):
    """Reads a capture with libpcap to its end; returns the number of packets, or raises
    with libpcap's complaint (a file cut short in a record, a damaged block)."""
    lib = ctypes.CDLL(ctypes.util.find_library("pcap") or "libpcap.so.0.8")
    lib.pcap_open_offline.restype = ctypes.c_void_p
    lib.pcap_open_offline.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    lib.pcap_next_ex.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p),
                                 ctypes.POINTER(ctypes.c_void_p)]
    lib.pcap_geterr.restype = ctypes.c_char_p
    lib.pcap_geterr.argtypes = [ctypes.c_void_p]
    lib.pcap_close.argtypes = [ctypes.c_void_p]
    error = ctypes.create_string_buffer(256)
    handle = lib.pcap_open_offline(path.encode(), error)
    if not handle:
        raise AssertionError(f"libpcap could not open {path}: {error.value.decode()}")
    header, data = ctypes.c_void_p(), ctypes.c_void_p()
    count = 0
    try:
        while True:
            result = lib.pcap_next_ex(handle, ctypes.byref(header), ctypes.byref(data))
            if result == -2:  # the end of the file
                return count
            if result != 1:
                raise AssertionError(f"libpcap could not read {path} past packet {count}: "
                                     f"{lib.pcap_geterr(handle).decode()}")
            count += 1
    finally:
        lib.pcap_close(handle)
