#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the suite, starts the simulated unit on a loopback address, captures a few
# seconds of MTP-2 signalling (ISUP calls) on three channels with sigtap, stops the
# simulator and shows what was captured.
set -euo pipefail
cd "$(dirname "$0")/.."

# The build tools and tshark (to show what was captured); nothing the tests need.
scripts/ensure-packages.sh "The demo and the build" cmake ninja-build g++ tshark

echo "building (release)..."
cmake --preset release | sed -n 's/^-- \(Tests left out.*\)/\1/p'
cmake --build --preset release >/dev/null
bin=build/release/bin
work=$(mktemp -d)
sim=
# The simulator and the scratch folder go with the demo, however it ends.
trap '[ -z "$sim" ] || kill "$sim" 2>/dev/null; rm -rf "$work"' EXIT
unit=127.0.89.2

# --daemon returns once the unit listens, with its process id.
sim=$("$bin/vexasim" --daemon "$unit" 2>"$work/vexasim.log") || { cat "$work/vexasim.log" >&2; exit 1; }

echo
echo "\$ sigtap -s -n duration:4 $unit 1A 2A 16 1B 1 isup.pcapng"
"$bin/sigtap" -s -n duration:4 "$unit" 1A 2A 16 1B 1 "$work/isup.pcapng"
kill "$sim"
sim=

echo
file="$work/isup.pcapng"
if command -v tshark >/dev/null; then
    echo "captured (ISUP messages, as tshark decodes them):"
    tshark -r "$file" -o mtp2.capture_contains_frame_check_sequence:TRUE \
        -Y isup -T fields -e frame.interface_name -e frame.time -e isup.cic \
        -e _ws.col.Info 2>/dev/null >"$work/isup.txt"
    head -n 20 "$work/isup.txt"
    echo "... $(wc -l <"$work/isup.txt") ISUP messages among" \
        "$(tshark -r "$file" 2>/dev/null | wc -l) signal units captured"
else
    echo "captured: $(stat -c %s "$file") bytes (install tshark to decode it)"
fi
