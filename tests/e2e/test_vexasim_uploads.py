# SPDX-License-Identifier: BSD-2-Clause
"""vexasim's bounds on uploads: two of the largest image at once fit across connections,
one more upload is refused with an error answer (and its connection stays in step), an
upload cut short gives its room back, and one larger than the unit takes is answered
with an error and its body skipped."""

import os
import select
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from vexasim import Client, Vexasim  # noqa: E402

LARGEST = 128 * 1024 * 1024     # the largest upload the unit takes


def start_largest_upload(address, target, content_type):
    """A connection in the middle of the largest upload: its headers and a first part."""
    c = Client(address)
    c.send(f"<install name='{target}'/>")
    c.send_raw(f"Content-type: {content_type}\r\nContent-length: {LARGEST}\r\n\r\n".encode()
               + bytes(1000))
    return c


def install_script(client):
    client.send("<install name='start_script'/>")
    client.send("echo hello\n", "binary/file")
    return client.next_answer()[1]


def answer_within(client, wanted, timeout=5):
    """Installs a small start script until the answer starts with `wanted` (the other
    connections' uploads are read on threads of their own); returns the last answer."""
    end = time.monotonic() + timeout
    while True:
        answer = install_script(client)
        if answer.startswith(wanted) or time.monotonic() > end:
            return answer
        time.sleep(0.05)


def has_message(client, wait=0.5):
    ready, _, _ = select.select([client.sock], [], [], wait)
    return bool(ready)


class UploadBound(unittest.TestCase):
    def test_two_of_the_largest_at_once_and_no_more(self):
        with Vexasim() as sim, Client(sim.address) as c:
            # the failsafe image takes an install only when unlocked
            c.command("<set name='failsafe_image'><attribute name='locked' value='false'/></set>")
            image = start_largest_upload(sim.address, "failsafe_image", "binary/filesystem")
            self.addCleanup(image.close)
            script = start_largest_upload(sim.address, "start_script", "binary/file")
            self.addCleanup(script.close)
            answer = answer_within(c, "<error>")
            self.assertRegex(answer, r"^<error>upload of 11 bytes refused: .*at most 268435456 bytes</error>$")
            self.assertEqual(c.command("<nop/>")[1], "<ok/>", "one answer for the refused upload")
            for holder in (image, script):      # both still under way: no answer yet
                self.assertFalse(has_message(holder), "the second largest upload fits")
            image.close()                     # cut short: its room is given back
            self.assertEqual(answer_within(c, "<ok/>"), "<ok/>")
            c.command("<query><resource name='start_script'/></query>")
            self.assertEqual(c.read_message()[1], "echo hello\n")


class UploadLimit(unittest.TestCase):
    def test_an_upload_larger_than_the_unit_takes_is_answered_and_skipped(self):
        for target, content_type in (("failsafe_image", "binary/filesystem"),
                                     ("start_script", "binary/file")):
            with self.subTest(target), Vexasim() as sim, Client(sim.address) as c:
                c.command("<set name='failsafe_image'><attribute name='locked' value='false'/></set>")
                c.send(f"<install name='{target}'/>")
                c.send_raw(f"Content-type: {content_type}\r\nContent-length: {LARGEST + 1}\r\n\r\n"
                           .encode() + bytes(1000))
                c.sock.settimeout(10)
                self.assertEqual(c.next_answer()[1],
                                 f"<error>upload of {LARGEST + 1} bytes refused: the unit takes "
                                 f"uploads of at most {LARGEST} bytes</error>")
                # the rest of the body is thrown away; the connection stays in step
                piece = bytes(1 << 20)
                left = LARGEST + 1 - 1000
                while left:
                    c.send_raw(piece[:min(left, len(piece))])
                    left -= min(left, len(piece))
                self.assertEqual(c.command("<nop/>")[1], "<ok/>")
                self.assertEqual(install_script(c), "<ok/>", "the install that was refused is over")


if __name__ == "__main__":
    unittest.main()
