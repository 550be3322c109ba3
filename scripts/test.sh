#!/usr/bin/env bash
# Installs what is missing, then builds and runs the test suites: all of them
# in a plain optimised build, all but the long acceptance matrix under
# AddressSanitizer and UBSan, the unit suites under ThreadSanitizer, and the
# Windows build of the unit suites under Wine. Warnings are errors here.
# Then the Release build a packager makes is installed and packaged, and a
# walk-through drives the whole program as a user would.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
run_suite() {
    local dir=$1 labels=$2
    shift 2
    cmake -S . -B "$dir" -G Ninja -DSONAVEL_WERROR=ON "$@"
    cmake --build "$dir" --parallel "$jobs"
    ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" $labels
}

export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
run_suite build/release "" -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite build/asan "-LE acceptance" -DCMAKE_BUILD_TYPE=Debug -DSONAVEL_SANITIZE=ON
run_suite build/tsan "-L unit" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSONAVEL_TSAN=ON
run_suite build/windows "" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
scripts/check-install.sh
scripts/walkthrough.sh
