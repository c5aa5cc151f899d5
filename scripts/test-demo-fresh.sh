#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Runs the demo as a new user would on a fresh machine: in a fresh clone, inside a
# private mount namespace in which the headers and libraries of the test dependencies
# (libpcap, GoogleTest) and apt-get are hidden. The demo must still build the suite,
# capture from the simulated unit and show ISUP messages decoded by tshark.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
    echo "NOTICE: the demo on a fresh machine is not checked: it needs root and unshare" \
         "for a private mount namespace"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git clone -q . "$work/clone"
mkdir "$work/upper" "$work/scratch" "$work/tmp"

# The files of the test dependencies' development packages, and apt-get.
hidden="$work/hidden"
for package in libpcap0.8-dev libpcap-dev libgtest-dev libgmock-dev googletest; do
    dpkg -L "$package" 2>/dev/null || true
done | while read -r path; do
    [ -f "$path" ] || [ -L "$path" ] && echo "$path"
done >"$hidden"
command -v apt-get >>"$hidden"

# /usr becomes an overlay whose upper layer removes the hidden files, in this namespace only.
unshare --mount bash -euo pipefail -c '
    mount -t overlay overlay -o lowerdir=/usr,upperdir="$1/upper",workdir="$1/scratch" /usr
    xargs -d "\n" rm -f <"$1/hidden"
    if [ -e /usr/include/pcap.h ] || [ -e /usr/include/gtest/gtest.h ] || command -v apt-get >/dev/null; then
        echo "could not hide the test dependencies" >&2
        exit 1
    fi
    TMPDIR="$1/tmp" "$1/clone/scripts/demo.sh"
' hide "$work" >"$work/demo.log" 2>&1 || {
    cat "$work/demo.log"
    echo "FAILED: the demo did not run on a machine without the test dependencies" >&2
    exit 1
}
cat "$work/demo.log"

check() {
    grep -q -E "$1" "$work/demo.log" || {
        echo "FAILED: the demo's output lacks $2" >&2
        exit 1
    }
}
check "Tests left out: GoogleTest .*libpcap" "the line saying the tests were left out"
check "captured \(ISUP messages" "the decoded capture"
check "IAM" "a decoded ISUP IAM"
if [ -n "$(ls -A "$work/tmp")" ]; then
    echo "FAILED: the demo left its temporary files behind: $(ls -A "$work/tmp")" >&2
    exit 1
fi
echo "the demo ran on a machine without the test dependencies"
