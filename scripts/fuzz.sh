#!/usr/bin/env bash
# Builds the fuzz programs with clang (libFuzzer, AddressSanitizer and UBSan)
# and runs every target for SECONDS (default 20; by hand, 600 or more). Each
# starts from its seeds in tests/fuzz/corpus plus what earlier runs found
# (kept in build/fuzz/corpus). An input that breaks a target is kept in
# tests/fuzz/crashes/<target>/, where the ordinary test suites replay it from
# then on, and the script fails. At the end: each target's executions and
# coverage.
#
#   fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift $(($# > 0 ? 1 : 0))

build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSONAVEL_FUZZ=ON -DSONAVEL_BUILD_TESTS=OFF -DSONAVEL_BUILD_GUI=OFF >/dev/null
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=($(cd tests/fuzz/corpus && ls))
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]/#/fuzz_}" \
    >"$build/build.log" 2>&1 || { cat "$build/build.log" >&2; exit 1; }
failed=()
summary=()
for target in "${targets[@]}"; do
    corpus="$build/corpus/$target"
    crashes="tests/fuzz/crashes/$target"
    mkdir -p "$corpus" "$crashes"
    log="$build/$target.log"
    status=0
    # -timeout: an input that takes a second is a finding too.
    "$build/bin/fuzz_$target" "$corpus" "tests/fuzz/corpus/$target" \
        -max_total_time="$seconds" -timeout=1 -rss_limit_mb=1024 -print_final_stats=1 \
        -artifact_prefix="$crashes/" >"$log" 2>&1 || status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | tr -d 'cov: ')
    summary+=("$(printf '%-20s %12s runs %6s edges' "$target" "${runs:-?}" "${coverage:-?}")")
    if [ "$status" -ne 0 ]; then
        failed+=("$target")
        tail -n 40 "$log" >&2
    fi
    rmdir "$crashes" 2>/dev/null || true
done
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: broken: ${failed[*]}; the inputs are in tests/fuzz/crashes/" >&2
    exit 1
fi
