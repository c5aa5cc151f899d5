#!/usr/bin/env bash
# Makes sure everything the tests need is installed. As root it installs what is
# missing with apt-get; otherwise it names the missing packages and fails.
set -euo pipefail

required=(cmake ninja-build g++ python3 tshark libpcap-dev libgtest-dev
          g++-mingw-w64-x86-64-posix clang-14 libclang-rt-14-dev libfuzzer-14-dev)

missing=()
for package in "${required[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    echo "installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q "${missing[@]}"
else
    echo "The tests need these packages, which are not installed: ${missing[*]}" >&2
    echo "Install them with:  sudo apt-get install ${missing[*]}" >&2
    exit 1
fi
