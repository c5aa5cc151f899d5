# SPDX-License-Identifier: BSD-2-Clause
"""What the imgflash and bootcfg end-to-end tests share: imgflash's usage text, the
version report, release files in the simulated unit's form (their first line names
the release), what an image switch prints and the unit's start script."""

import os

import harness
from vexasim import Client

PAUSE = harness.PAUSE

USAGE_REST = (
    "\n"
    "imgflash [-f] [-n] [-v] <VEXA-IP> <filename>\n"
    "\n"
    "installs a software image on a VEXA\n"
    "\n"
    "-f: Install to failsafe image\n"
    "-n: No sanity checks (do not check for impossible upgrades)\n"
    "-v: print the API commands and responses (verbose)\n"
    "<VEXA-IP> is the VEXA's IP address or hostname\n"
    "<filename> is the firmware image from https://www.melquor.example/firmware/\n"
    "\n"
    "Example: \n"
    "    ./imgflash 172.16.1.10 vexa2_system_33c.vexa\n"
    "\n")


def version_report(system, failsafe):
    return (f"  Current system image version: {system}\n"
            f"Current failsafe image version: {failsafe}\n")


def write_release(directory, name, body=b"\x7fELF image body\x00\xff"):
    """A release file as the simulated unit reads it: its name on the first line."""
    path = os.path.join(directory, name)
    with open(path, "wb") as f:
        f.write(name.encode() + b"\n" + body)
    return path


def switched(image):
    """What one image switch with a restart prints."""
    return f"switching to {image}\nwaiting for the VEXA to reboot\nVEXA back up\n"


def start_script(address):
    """The start script's text, as the unit answers its query."""
    with Client(address) as client:
        client.send("<query><resource name='start_script'/></query>")
        client.next_answer()
        return client.read_message()[1]


def sparse_file(path, size):
    """A file of `size` bytes that takes no room on the disk: sizes past what an upload
    carries."""
    with open(path, "wb") as f:
        f.truncate(size)
    return path
