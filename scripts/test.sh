#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Configures, builds and runs every test: the debug build, the sanitizer build
# (AddressSanitizer + UndefinedBehaviorSanitizer), the simulator's tests under
# ThreadSanitizer, the Windows cross build with the
# end-to-end tests run again under Wine, the Debian package, a bounded run of every fuzz
# target and the demo on a fresh machine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/test-deps.sh
# The Windows build and its Wine pass: as root their packages are installed (a failure
# fails the run); otherwise a missing one is named and the pass skipped with a notice.
wine_pass=yes
if [ "$(id -u)" -eq 0 ]; then
    scripts/wine-deps.sh
elif ! scripts/wine-deps.sh; then
    wine_pass=no
fi

for preset in debug asan; do
    echo "=== $preset: build and test"
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done

# The simulated unit's threads: its unit tests and the end-to-end tests that exercise it
# (label sim), where any report of a race fails the test.
echo "=== tsan: build and test"
cmake --preset tsan
cmake --build --preset tsan
ctest --preset tsan

echo "=== Debian package: dpkg-buildpackage, lintian, install and remove"
scripts/test-package.sh

if [ "$wine_pass" = yes ]; then
    echo "=== mingw: Windows cross build"
    cmake --preset mingw
    cmake --build --preset mingw
    echo "=== wine: the end-to-end tests again, with the Windows programs under Wine"
    started=$SECONDS
    ctest --preset wine
    echo "=== wine: passed in $((SECONDS - started)) s"
else
    echo "=== NOTICE: the Windows build and its Wine pass were SKIPPED (packages missing, above)"
fi

echo "=== fuzz: every target, at once"
fuzz/run.sh 60
echo "=== demo on a fresh machine"
scripts/test-demo-fresh.sh

echo "=== all tests passed"
