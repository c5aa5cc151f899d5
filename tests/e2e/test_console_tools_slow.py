# SPDX-License-Identifier: BSD-2-Clause
"""cmdsend and alertfeed left to run out die's 30-second pause: the exit status the
shell sees afterwards is that of exit(-1), and the pause really lasts. The runs go in
parallel, so the whole file takes one pause."""

import threading
import time
import unittest

import harness
from scripted_peer import ScriptedPeer, Step, connect_steps, event


def run_out(argv, outcome):
    """Runs a program to its natural end, without interrupting its pause."""
    start = time.monotonic()
    done = harness.Running(argv[0], argv[1:], interrupt_pause=False).finish(timeout=90)
    outcome.update(status=done.status, err=done.err, out=done.stdout,
                   seconds=time.monotonic() - start)


class ExitAfterThePause(unittest.TestCase):
    def test_failures_exit_with_minus_one_after_the_pause(self):
        unreachable = harness.unused_address()
        with ScriptedPeer(connect_steps() + [
                Step(event("<alarm span='pcm1A'/>"), unasked=True, close=True)]) as peer:
            cases = [
                (["cmdsend", unreachable, "<nop/>"], "Unable to connect to the VEXA. Giving up.\n"),
                (["alertfeed", "no-such-unit.invalid"],
                 "Unable to connect to the VEXA. Giving up.\n"),
                (["alertfeed", peer.address], "event processing ended\n"),
            ]
            outcomes = [{} for _ in cases]
            threads = [threading.Thread(target=run_out, args=(argv, outcome))
                       for (argv, _), outcome in zip(cases, outcomes)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join(120)
        for (argv, message), outcome in zip(cases, outcomes):
            with self.subTest(argv[0], host=argv[1]):
                self.assertEqual(outcome["status"], harness.USAGE_EXIT, outcome)
                self.assertTrue(outcome["err"].endswith(message + harness.PAUSE), outcome)
                self.assertEqual(outcome["out"], b"")
                self.assertGreaterEqual(outcome["seconds"], 29.5, outcome)


if __name__ == "__main__":
    unittest.main()
