#!/usr/bin/env bash
# Installs what is missing, then builds and runs the test suites: all of them
# in a plain optimised build, all but the long acceptance matrix under
# AddressSanitizer and UBSan, the unit suites under ThreadSanitizer, and the
# Windows build of the unit suites under Wine. Warnings are errors here.
# Then the Release build a packager makes is installed and packaged, and a
# walk-through drives the whole program as a user would.
set -euo pipefail
cd "$(dirname "$0")/.."

# How long each stage took, printed as one table at the end (also when a
# stage fails, which the table then names), so that the test command's
# duration stays in sight.
stage_table=()
current_stage=""
started=$SECONDS
minutes() { printf '%3d:%02d' $(($1 / 60)) $(($1 % 60)); }
print_stages() {
    echo
    echo "Stage                              Time"
    local row
    for row in "${stage_table[@]}"; do echo "$row"; done
    [ -n "$current_stage" ] && printf '%-32s %s  failed\n' "$current_stage" \
        "$(minutes $((SECONDS - stage_started)))"
    printf '%-32s %s\n' "all" "$(minutes $((SECONDS - started)))"
}
trap print_stages EXIT
stage() {  # NAME COMMAND...
    current_stage=$1
    stage_started=$SECONDS
    shift
    "$@"
    stage_table+=("$(printf '%-32s %s' "$current_stage" "$(minutes $((SECONDS - stage_started)))")")
    current_stage=""
}

stage "install packages" scripts/install-deps.sh

jobs=$(nproc)
run_suite() {
    local name=$1 dir=$2 labels=$3
    shift 3
    stage "$name: build" bash -c 'cmake -S . -B "$0" -G Ninja -DSONAVEL_WERROR=ON "${@:2}" &&
                                   cmake --build "$0" --parallel "$1"' "$dir" "$jobs" "$@"
    stage "$name: tests" ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" $labels
}

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
run_suite release build/release "" -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite asan build/asan "-LE acceptance" -DCMAKE_BUILD_TYPE=Debug -DSONAVEL_SANITIZE=ON
run_suite tsan build/tsan "-L unit" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONAVEL_TSAN=ON
run_suite windows build/windows "" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
stage "install check" scripts/check-install.sh
stage "walk-through" scripts/walkthrough.sh
