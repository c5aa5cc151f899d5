"""Bash completion: the completion file sourced in bash, asked for the words that
complete a command line, as bash asks when the user presses Tab."""

import os
import subprocess
import unittest

COMPLETION = os.path.join(os.path.dirname(__file__), "..", "..", "packaging",
                          "vexa-completion.bash")

ASK = """source "$1"; shift
COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 )); COMP_LINE="$*"
"$(complete -p "$1" | awk '{print $3}')" "$1"
printf '%s\\n' "${COMPREPLY[@]}"
"""


def completions(*words, cwd=None):
    done = subprocess.run(["bash", "-c", ASK, "ask", COMPLETION] + list(words),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd, check=True)
    assert done.stderr == b"", done.stderr
    return [w for w in done.stdout.decode().split("\n") if w]


class Completion(unittest.TestCase):
    def test_table(self):
        cases = [
            (["sigtap", "-p", ""], ["mtp2", "lapd", "aal0", "aal2", "aal5", "raw"]),
            (["sigtap", "-p", "aa"], ["aal0", "aal2", "aal5"]),
            (["sigtap", "-n", ""], ["packets:", "duration:"]),
            (["sigtap", "-n", "d"], ["duration:"]),
            (["sigtap", "-t", ""], ["utc=yes", "utc=no"]),
            (["sigtap", "-f", ""], ["fisu=no", "esnf=yes"]),
            (["sigtap", "-"], ["-a", "-b", "-c", "-f", "-l", "-m", "-n", "-p", "-s", "-t", "-v"]),
            (["sigtap", "-s", "-"], ["-a", "-b", "-c", "-f", "-l", "-m", "-n", "-p", "-s", "-t", "-v"]),
            (["sigtap", "-a", ""], []),
            (["pcapsend", "-"], ["-v", "-f"]),
            (["imgflash", "-"], ["-f", "-n", "-v"]),
            (["digitwatch", "-"], ["-v", "-n"]),
            (["tsinject", "-"], ["-v", "-l"]),
            (["crosslink", "-"], ["-v"]),
            (["vexasim", "--profile", ""], ["vexa2.1", "vexa2", "vexa3.0", "vexa1", "orla3.0"]),
            (["vexasim", "--failsafe", "--pro"], ["--profile"]),
            (["vexasim", "--rate", ""], []),
            (["vexa-extcap", "--capture", "--pro"], ["--protocol"]),
            (["vexa-extcap", "--protocol", "l"], ["lapd"]),
            (["vexa-extcap", "--extcap-interface", ""], ["vexa"]),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(completions(*words), expected)

    def test_other_words_complete_as_files(self):
        here = os.path.dirname(os.path.abspath(__file__))
        self.assertEqual(completions("sigtap", "127.0.0.2", "1A", "16", "harn", cwd=here),
                         ["harness.py"])


if __name__ == "__main__":
    unittest.main()
