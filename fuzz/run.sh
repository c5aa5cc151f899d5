#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Builds the fuzz targets (the fuzz preset, clang 14 with libFuzzer, address and
# undefined-behaviour checks) into build/fuzz and runs each of them (default: every
# target) for SECONDS (default 60), all at once, over a copy of its seed corpus
# (fuzz/corpus/TARGET) and the inputs of its earlier findings (fuzz/regressions/TARGET,
# replayed first).
#   fuzz/run.sh [SECONDS] [TARGET...]       e.g. fuzz/run.sh 3600 for a long run
# Exit status: nonzero when the build fails or a fuzzer finds a crash, a leak or a
# hang; zero otherwise, and also when clang's fuzzer runtime is not installed
# ("skipped: ..." says so).
set -u
seconds=${1:-60}
[ $# -gt 0 ] && shift
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build="$root/build/fuzz"
# Every target has its seed corpus: the folders of fuzz/corpus name them all.
targets=${*:-$(cd "$here/corpus" && echo *)}

case "$seconds" in
    ''|*[!0-9]*) echo "usage: $0 [SECONDS] [TARGET...]" >&2; exit 2 ;;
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
for target in $targets; do
    cmake --build "$build" --target "${target}_fuzzer" || exit 1
done

# One fuzzer: new inputs go to a working corpus in the build folder; the seeds and
# regression inputs stay as they are. -close_fd_mask=3: what the code under test
# prints is discarded; the fuzzer's and the sanitizers' reports still reach the log.
fuzz_one() {
    target=$1
    work="$build/corpus/$target"
    artifacts="$build/artifacts/$target"
    mkdir -p "$work" "$artifacts"
    set -- "$work" "$here/corpus/$target"
    [ -d "$here/regressions/$target" ] && set -- "$@" "$here/regressions/$target"
    "$build/bin/${target}_fuzzer" "$@" \
        -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=4096 \
        -detect_leaks=1 -close_fd_mask=3 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" >"$build/$target.log" 2>&1
}

echo "fuzzing for $seconds seconds: $targets"
for target in $targets; do
    fuzz_one "$target" &
    eval "pid_$target=$!"
done
status=0
for target in $targets; do
    eval "wait \$pid_$target"
    result=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
    coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$build/$target.log" | tail -n 1)
    if [ "$result" -eq 0 ]; then
        echo "$target: ${runs:-?} runs, $coverage, no finding"
    else
        status=1
        tail -n 40 "$build/$target.log" >&2
        echo "$target: the fuzzer found a fault (exit status $result); inputs in" \
             "$build/artifacts/$target; keep each as fuzz/regressions/$target/NAME once fixed" >&2
    fi
done
exit "$status"
