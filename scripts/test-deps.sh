#!/usr/bin/env bash
# Makes sure everything the tests need is installed (see ensure-packages.sh).
set -euo pipefail
exec "$(dirname "$0")/ensure-packages.sh" "The tests" \
    cmake ninja-build g++ python3 tshark libpcap-dev groff-base libgtest-dev \
    g++-mingw-w64-x86-64-posix clang-14 libclang-rt-14-dev libfuzzer-14-dev
