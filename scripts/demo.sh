#!/usr/bin/env bash
# Builds the suite and shows what sigtap makes of a sample command line: the
# channels it would monitor on a unit.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release >/dev/null
cmake --build --preset release >/dev/null
echo "\$ sigtap 127.0.0.1 1A 2A 1 2 3 1B 1-15,17-31 capture.pcapng"
build/release/bin/sigtap 127.0.0.1 1A 2A 1 2 3 1B 1-15,17-31 capture.pcapng 2>&1 |
    sed '/Press ^c/q' || true
