# SPDX-License-Identifier: BSD-2-Clause
"""A small scripted unit for end-to-end tests: it listens on port 2089 of a loopback
address of its own, accepts one control connection and answers from a script.

    steps = connect_steps(ip_addr="127.0.0.1") + [
        Step(event("<alarm span='pcm1A'/>"), "<ok/>"),      # reply to the 4th command
        Step(close=True),                                   # reply to the 5th: hang up
    ]
    with ScriptedPeer(steps) as peer:                       # listening on peer.address
        result = harness.run("cmdsend", [peer.address, "<nop/>"])
    peer.commands                                           # [(content type, body), ...]

A Step waits for one framed command, records it, then sends its messages in order:
a str is a body sent framed as text/xml, bytes are sent as they are (use frame() for
other content types or broken framing). Step(..., unasked=True) sends without waiting
for a command (what the unit sends on its own); delay= waits that many seconds before
sending; close=True hangs up after sending. When the script is done the peer goes on recording commands, answering
none, until the client hangs up (or `hold` seconds pass). The peer runs on a thread;
leaving the with-block waits for it (at most `timeout` seconds) and closes the listener.
"""

import socket
import threading
import time

import harness

PORT = 2089
_addresses = harness.loopback_addresses()


def frame(body, content_type="text/xml"):
    """One message in the unit's framing, as bytes."""
    data = body.encode("latin-1") if isinstance(body, str) else body
    return (f"Content-type: {content_type}\r\nContent-length: {len(data)}\r\n\r\n"
            .encode() + data)


def event(child_xml):
    """The body of an event whose one child is `child_xml`."""
    return f"<event>{child_xml}</event>"


class Step:
    def __init__(self, *messages, unasked=False, delay=0.0, close=False):
        self.messages = messages
        self.unasked = unasked
        self.delay = delay
        self.close = close

    def payload(self):
        return b"".join(m if isinstance(m, bytes) else frame(m) for m in self.messages)


def connect_steps(ip_addr="127.0.0.1", job_id="ctl7"):
    """The three answers of a client's connect: <nop/>, the job "self", that job."""
    return [Step("<ok/>"),
            Step(f"<state><job id='{job_id}' owner='self'/></state>"),
            Step(f"<state><controller ip_addr='{ip_addr}'/></state>")]


class ScriptedPeer:
    def __init__(self, steps, timeout=20, hold=20):
        self.steps = list(steps)
        self.timeout = timeout
        self.hold = hold
        self.commands = []          # (content type, body text) in arrival order
        self.connected = threading.Event()
        self.listener, self.address = self._listen()
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def _listen(self):
        for _ in range(50):
            address = next(_addresses)
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind((address, PORT))
            except OSError:
                s.close()
                continue
            s.listen(4)
            return s, address
        raise AssertionError("no free loopback address for the scripted peer")

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._thread.join(self.timeout)
        self.listener.close()
        return False

    def bodies(self):
        return [body for _, body in self.commands]

    # ---- the unit's side -------------------------------------------------

    def _serve(self):
        self.listener.settimeout(self.timeout)
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        self.connected.set()
        conn.settimeout(self.hold)
        reader = _Reader(conn)
        try:
            for step in self.steps:
                if not step.unasked:
                    command = reader.command()
                    if command is None:
                        return
                    self.commands.append(command)
                if step.delay:
                    time.sleep(step.delay)
                conn.sendall(step.payload())
                if step.close:
                    return
            while True:
                command = reader.command()
                if command is None:
                    return
                self.commands.append(command)
        except OSError:
            return
        finally:
            conn.close()


class _Reader:
    """Reads commands framed as the library frames them."""

    def __init__(self, conn):
        self.conn = conn
        self.buffer = b""

    def _fill(self):
        chunk = self.conn.recv(65536)
        if not chunk:
            raise EOFError
        self.buffer += chunk

    def command(self):
        try:
            while b"\r\n\r\n" not in self.buffer:
                self._fill()
            head, _, rest = self.buffer.partition(b"\r\n\r\n")
            lines = head.decode("latin-1").split("\r\n")
            content_type = lines[0].partition("Content-type: ")[2]
            length = int(lines[1].partition("Content-length: ")[2])
            while len(rest) < length:
                self._fill()
                rest = self.buffer.partition(b"\r\n\r\n")[2]
            self.buffer = rest[length:]
            return content_type, rest[:length].decode("latin-1")
        except (EOFError, OSError, IndexError, ValueError):
            return None
