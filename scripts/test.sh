#!/usr/bin/env bash
# Configures, builds and runs every test: the debug build, the sanitizer build
# (AddressSanitizer + UndefinedBehaviorSanitizer), the Windows cross build and a
# bounded fuzz run of the answer parser.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/test-deps.sh

for preset in debug asan; do
    echo "=== $preset: build and test"
    cmake --preset "$preset"
    cmake --build --preset "$preset"
    ctest --preset "$preset"
done

echo "=== release: Debian package"
scripts/test-package.sh

echo "=== mingw: Windows cross build"
cmake --preset mingw
cmake --build --preset mingw

if [ -x fuzz/run.sh ]; then
    echo "=== fuzz: answer parser"
    fuzz/run.sh 60
fi
echo "=== demo on a fresh machine"
scripts/test-demo-fresh.sh

echo "=== all tests passed"
