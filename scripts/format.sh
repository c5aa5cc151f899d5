#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# format.sh [--check]: lays out the suite's own C and C++ sources by the tree's .clang-format.
#   (no option)  rewrites every source that is not laid out yet, in place
#   --check      changes nothing; names each source that is not laid out and fails if any is
# The sources are git's (tracked, and untracked ones that are not ignored) ending in .c,
# .cc, .cpp, .h or .hpp, outside the data folders (fuzz corpora and kept findings, test
# data, expected outputs). Templates that cmake fills in (*.in) are not C++ until then and
# are left alone. Another major version of clang-format lays out differently, so the
# script insists on the one the settings were made for; CLANG_FORMAT names the binary.
set -euo pipefail

required_major=14
clang_format=${CLANG_FORMAT:-clang-format}

usage() {
    echo "usage: $0 [--check]" >&2
    exit 2
}

check=0
case "$#:${1:-}" in
0:) ;;
1:--check) check=1 ;;
*) usage ;;
esac

root=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
cd "$root"
[ -f .clang-format ] || { echo "$0: no .clang-format in $root" >&2; exit 2; }

if ! version=$("$clang_format" --version 2>/dev/null); then
    echo "$0: $clang_format not found; install clang-format $required_major" \
        "(apt-get install clang-format-$required_major) or name it in CLANG_FORMAT" >&2
    exit 2
fi
if ! [[ $version =~ version\ $required_major\. ]]; then
    echo "$0: $clang_format is not clang-format $required_major ($version);" \
        "name clang-format $required_major in CLANG_FORMAT" >&2
    exit 2
fi

sources=()
while IFS= read -r -d '' name; do
    case $name in
    fuzz/corpus/* | fuzz/regressions/* | tests/data/* | tests/e2e/expected/*) continue ;;
    esac
    [ -f "$name" ] && [ ! -L "$name" ] && sources+=("$name")
done < <(git ls-files -z --cached --others --exclude-standard -- \
    '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
[ ${#sources[@]} -gt 0 ] || { echo "$0: no sources found" >&2; exit 2; }

if [ $check -eq 0 ]; then
    printf '%s\0' "${sources[@]}" | xargs -0 -n 32 "$clang_format" -i --style=file
    exit 0
fi

unformatted=0
for name in "${sources[@]}"; do
    if ! "$clang_format" --style=file "$name" | cmp -s - "$name"; then
        echo "not formatted: $name"
        unformatted=$((unformatted + 1))
    fi
done
if [ $unformatted -gt 0 ]; then
    echo "$unformatted of ${#sources[@]} sources are not formatted; run $0" >&2
    exit 1
fi
echo "all ${#sources[@]} sources are formatted"
