#!/bin/sh
# Builds the answer parser's fuzz target (the fuzz preset, clang 14 with libFuzzer,
# address and undefined-behaviour checks) into build/fuzz and runs it for SECONDS
# (default 60) over a copy of the seed corpus.
# Exit status: nonzero when the build fails or the fuzzer finds a crash, a leak or a
# hang; zero otherwise, and also when clang's fuzzer runtime is not installed
# ("skipped: ..." says so).
set -u
seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build="$root/build/fuzz"

case "$seconds" in
    ''|*[!0-9]*) echo "usage: $0 [SECONDS]" >&2; exit 2 ;;
esac

if ! command -v clang++-14 >/dev/null 2>&1; then
    echo "skipped: clang++-14 is not installed"
    exit 0
fi
mkdir -p "$build"
probe="$build/runtime-probe"
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n' |
    clang++-14 -x c++ -fsanitize=fuzzer,address,undefined -o "$probe" - >/dev/null 2>&1
if [ ! -x "$probe" ]; then
    echo "skipped: clang's fuzzer runtime is missing (Debian libclang-rt-14-dev / libfuzzer-14-dev)"
    exit 0
fi
rm -f "$probe"

cmake --preset fuzz -S "$root" -B "$build" >/dev/null || exit 1
cmake --build "$build" --target parse_fuzzer || exit 1

# New inputs go to a working corpus in the build folder; the seeds stay as they are.
work="$build/corpus"
artifacts="$build/artifacts"
mkdir -p "$work" "$artifacts"
echo "fuzzing the answer parser for $seconds seconds"
# -close_fd_mask=2: the tree printer's lines are discarded; the fuzzer's and the
# sanitizers' reports still reach the error stream.
"$build/bin/parse_fuzzer" "$work" "$here/corpus" \
    -max_total_time="$seconds" -max_len=9999 -timeout=10 -rss_limit_mb=2048 \
    -detect_leaks=1 -close_fd_mask=2 -print_final_stats=1 \
    -artifact_prefix="$artifacts/"
status=$?
if [ "$status" -ne 0 ]; then
    echo "the fuzzer found a fault (exit status $status); inputs in $artifacts" >&2
fi
exit "$status"
