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
# NAME DIR LABELS TARGETS CMAKE-OPTION...: builds TARGETS ("all" for
# everything) and runs the tests with LABELS.
run_suite() {
    local name=$1 dir=$2 labels=$3 targets=$4
    shift 4
    stage "$name: build" bash -c 'cmake -S . -B "$0" -G Ninja -DSONAVEL_WERROR=ON "${@:3}" &&
                                   cmake --build "$0" --parallel "$1" --target $2' \
        "$dir" "$jobs" "$targets" "$@"
    stage "$name: tests" "${test_runner:-run_tests}" "$dir" $labels
}
run_tests() {  # DIR CTEST-OPTION...
    local dir=$1
    shift
    ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" "$@"
}
# Now and then a program under Wine dies as it starts, before a line of its
# own: CI lost a submission to a constants test that failed in 0.02 s with
# no output and passed in every run after it. The tests that failed run once
# more, on their own: a real fault fails again, and the Linux suites run the
# same tests natively without a second chance.
wine_tests() {  # DIR CTEST-OPTION...
    run_tests "$@" && return
    echo "Running the tests that failed under Wine once more, on their own:"
    ctest --test-dir "$1" --output-on-failure --rerun-failed
}

# The plain and thread-sanitizer builds compile each library and test suite
# as a few large files (a unity build): half the compiler's work, since most
# of it goes into the same Qt and GoogleTest headers. The sanitizer build
# compiles every file on its own, the window and its tests included, so that
# none leans on another's includes: a packager's plain build, which is not a
# unity build, once failed on a test that did.
unity=-DCMAKE_UNITY_BUILD=ON
# What the unit label runs, for the builds that run nothing else.
unit_suites="fake_tool sonavel_core_tests sonavel_platform_tests sonavel_samples_tests
             sonavel_audio_tests sonavel_batch_tests sonavel_cli_tests sonavel_fuzz_replay_tests
             sonavel_i18n_tests sonavel_tags_tests"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
# The plain suite builds as a packager does, in the tree the install check
# and the walk-through use, which then build nothing again. The acceptance
# matrix holds every case of the accuracy slices, so they run once here.
source scripts/packager-flags.sh
run_suite release build/run "-E ^Slice/" all "${packager_options[@]}" -DSONAVEL_BUILD_TESTS=ON \
    $unity
# The acceptance matrix is not run here, so not built either; nor are the
# two groups whose time goes into rendering real music to check the
# loudness and tags that come out, which a sanitizer does not change: the
# same code runs here under the unit suites' fake tools and the rest of the
# integration suite, and those groups run in the plain suite above.
run_suite asan build/asan "-E ^(ExactLoudness|CliAlbum)\." all -DCMAKE_BUILD_TYPE=Debug \
    -DSONAVEL_SANITIZE=ON -DSONAVEL_BUILD_BENCH=OFF -DSONAVEL_BUILD_ACCEPTANCE=OFF
run_suite tsan build/tsan "-L unit" "$unit_suites" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSONAVEL_TSAN=ON -DSONAVEL_BUILD_BENCH=OFF $unity
# Wine's server stays a few seconds after its last program has ended and
# then exits; a program that connects in that moment dies with "wine client
# error:0: recvmsg: Connection reset by peer", through no fault of its own.
# One server, kept from before the build (whose test discovery runs the
# programs too) to the end of the tests, leaves no such moment. The prefix is
# made first and its server left to end, since only an ending server writes
# the prefix's registry to disk.
wine_prefix="$PWD/build/windows/wineprefix"
wine_server() { WINEPREFIX="$wine_prefix" /usr/lib/wine/wineserver "$@"; }
cmake/wine-run.sh "$wine_prefix" wineboot >/dev/null 2>&1
wine_server -w
wine_server -p
# The services Wine starts with the first program a server runs inherit that
# program's output, and a persistent server keeps them: started here with
# none, they hold no test's output open.
cmake/wine-run.sh "$wine_prefix" wineboot >/dev/null 2>&1
trap 'wine_server -k 2>/dev/null || true; print_stages' EXIT
test_runner=wine_tests run_suite windows build/windows "" all -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
wine_server -k
trap print_stages EXIT
# Every parser of outside text, fuzzed briefly (scripts/fuzz.sh 600 by hand).
stage "fuzz: build and 10 s a target" scripts/fuzz.sh 10
stage "install check" scripts/check-install.sh build/run
stage "walk-through" scripts/walkthrough.sh
