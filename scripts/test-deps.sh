#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Makes sure everything the tests need is installed (see ensure-packages.sh); the
# Windows build and its Wine pass have theirs in wine-deps.sh.
set -euo pipefail
exec "$(dirname "$0")/ensure-packages.sh" "The tests" \
    cmake ninja-build g++ python3 tshark libpcap-dev groff-base libgtest-dev \
    clang-14 libclang-rt-14-dev libfuzzer-14-dev libspandsp-dev strace \
    clang-format-14 debhelper dpkg-dev lintian mandoc bash-completion man-db sox
