#!/usr/bin/env bash
# Builds the fuzz programs with clang (libFuzzer, AddressSanitizer and UBSan)
# and runs every target for SECONDS (default 20; by hand, 600 or more), as
# many at a time as there are cores. Each starts from its seeds in
# tests/fuzz/corpus plus what earlier runs found (kept in build/fuzz/corpus).
# An input that breaks a target is kept in tests/fuzz/crashes/<target>/,
# where the ordinary test suites replay it from then on, and the script
# fails. At the end: each target's executions and coverage.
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
# One target: its summary line in $build/<target>.summary, and a status
# that says whether it broke.
fuzz_target() {
    local target=$1 corpus="$build/corpus/$1" crashes="tests/fuzz/crashes/$1"
    local log="$build/$1.log" status=0
    mkdir -p "$corpus" "$crashes"
    # -timeout: an input that takes a second is a finding too.
    "$build/bin/fuzz_$target" "$corpus" "tests/fuzz/corpus/$target" \
        -max_total_time="$seconds" -timeout=1 -rss_limit_mb=1024 -print_final_stats=1 \
        -artifact_prefix="$crashes/" >"$log" 2>&1 || status=$?
    local runs coverage
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1 | tr -d 'cov: ')
    printf '%-20s %12s runs %6s edges\n' "$target" "${runs:-?}" "${coverage:-?}" \
        >"$build/$target.summary"
    rmdir "$crashes" 2>/dev/null || true
    return "$status"
}
# As many targets at a time as there are cores: each fuzzer uses one.
failed=()
pids=()
for target in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
    fuzz_target "$target" &
    pids+=($!)
done
for i in "${!targets[@]}"; do
    if ! wait "${pids[$i]}"; then
        failed+=("${targets[$i]}")
        tail -n 40 "$build/${targets[$i]}.log" >&2
    fi
done
summary=()
for target in "${targets[@]}"; do summary+=("$(cat "$build/$target.summary")"); done
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: broken: ${failed[*]}; the inputs are in tests/fuzz/crashes/" >&2
    exit 1
fi
