#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# ensure-packages.sh PURPOSE PACKAGE...: makes sure the Debian packages are installed.
# As root it installs the missing ones with apt-get; otherwise it names them and the
# apt-get line, and fails.
set -euo pipefail
purpose=$1
shift

missing=()
for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q "${missing[@]}"
else
    echo "$purpose need these packages, which are not installed: ${missing[*]}" >&2
    echo "Install them with:  sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
