#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Makes sure the Windows cross build and its Wine pass can run (see ensure-packages.sh):
# the mingw-w64 toolchain and Debian's wine64, whose loader is /usr/lib/wine/wine64.
set -euo pipefail
exec "$(dirname "$0")/ensure-packages.sh" "The Windows build and its Wine pass" \
    g++-mingw-w64-x86-64-posix wine64
