#!/usr/bin/env bash
# Runs the full accuracy matrix (every fixture, mastering character, mode,
# format and target) and prints the worst figures per mode and format, as
# libebur128 measured the outputs. Usage: scripts/accuracy-report.sh [build dir]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build/release}"
cmake --build "$build" --target sonavel_acceptance_tests >/dev/null
report="$(mktemp)"
trap 'rm -f "$report"' EXIT
SONAVEL_ACCURACY_REPORT="$report" ctest --test-dir "$build" -L acceptance \
    -j "$(nproc)" --output-on-failure >/dev/null || echo "(some cases failed; figures below)"
# Columns: requested mode, format, gain really used, loudness miss (LU), true
# peak over the ceiling (dB), case.
awk -F'\t' '
    function abs(x) { return x < 0 ? -x : x }
    {
        key = $1 " " $2 " (" $3 ")"
        cases[key]++
        if (!(key in miss) || abs($4) > abs(miss[key])) { miss[key] = $4; miss_case[key] = $6 }
        if (!(key in over) || $5 > over[key]) over[key] = $5
    }
    END {
        printf "%-28s %6s %12s %14s  %s\n", "mode format (gain used)", "cases", "worst miss", "worst TP-ceil", "case of the worst miss"
        for (key in cases)
            printf "%-28s %6d %+12.2f %+14.2f  %s\n", key, cases[key], miss[key], over[key], miss_case[key] | "sort"
    }' "$report"
