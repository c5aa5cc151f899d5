# SPDX-License-Identifier: BSD-2-Clause
"""vexasim's frame-relay layer job with a client of its own: it reports itself connected
once its data connection is open, puts the frames it is sent on its timeslot for an
MTP-2 monitor there, and counts and reports (-v) the frames that do not parse."""

import struct
import time
import unittest

from replay_e2e import fcs16, msu
from vexasim import Client, DataListener, Vexasim, attributes, read_records


def frame(unit, fixed=b"\x00\x03\x00\x00"):
    return struct.pack(">H", len(fixed) + len(unit)) + fixed + unit


class FrLayerJob(unittest.TestCase):
    def test_frames_reach_a_monitor_of_the_timeslot(self):
        good = [msu(20), msu(35, 9)]
        with Vexasim("-v") as sim, Client(sim.address) as c, DataListener() as data:
            c.command(f"<new><mtp2_monitor ip_addr='127.0.0.1' ip_port='{data.port}' tag='3'>"
                      "<pcm_source span='1B' timeslot='9'/></mtp2_monitor></new>")
            monitor, _ = data.accept()
            with DataListener() as layer_data:
                _, answer = c.command(
                    f"<new><fr_layer ip_addr='127.0.0.1' ip_port='{layer_data.port}'>"
                    "<pcm_source span='1B' timeslot='9'/><pcm_sink span='1B' timeslot='9'/>"
                    "</fr_layer></new>")
                job = attributes(answer, "job")["id"]
                layer, peer = layer_data.accept()
                self.assertEqual(peer, sim.address)
                layer.sendall(frame(good[0]) + frame(b"\x01\x02", b"\x00\x03\x00\x01")
                              + frame(good[1]))
                # The unit's side of the connection is done a moment after ours.
                end = time.monotonic() + 5
                while True:
                    _, state = c.command(f"<query><job id='{job}'/></query>")
                    if "name='state' value='connected'" in state or time.monotonic() > end:
                        break
                    time.sleep(0.01)
                self.assertIn("name='state' value='connected'", state)
                layer.close()
                self.assertTrue(sim.wait_for_stderr(
                    f"vexasim: fr_layer {job} on pcm1B:9: 2 frames put on the line, 1 refused\n"))
            # Generated units come before the layer writes to the timeslot and after.
            units = read_records(monitor, 30)
            bodies = [u[10:] for u in units]
            start = bodies.index(good[0] + fcs16(good[0]))
            self.assertEqual(bodies[start:start + 2], [g + fcs16(g) for g in good])
            self.assertTrue(all(u[:2] == b"\x00\x03" for u in units[start:start + 2]))
        self.assertIn(f"vexasim: fr_layer {job} on pcm1B:9: refused a frame of length 6 "
                      "(wrong fixed bytes)\n", sim.stderr())


if __name__ == "__main__":
    unittest.main()
