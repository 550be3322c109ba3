#!/usr/bin/env bash
# Runs scripts/same-outputs.sh (or the script named) with two stand-in builds
# whose help names --bitrate only in a late second part, and checks that
# both builds were asked for the rate, and that the script tells a pair of
# builds that encoded with different options from an engine that differs.
#
#   same_outputs_test.sh [SAME_OUTPUTS_SCRIPT]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
script="$(realpath "${1:-$here/../../scripts/same-outputs.sh}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL: $case_name: $*" >&2; failures=$((failures + 1)); }

# NAME, the build that ignores --bitrate (none, old or new), the script's
# exit status, its last line, how many outputs it says the builds encoded
# with different options. The late noise and the hits are the 48 kHz stereo
# inputs, so they are the lossy outputs compared in each of 4 modes x 3
# lossy formats (the count of broken premises is the late noise's).
not_compared="outputs not compared: the two builds gave their encoder different options"
cases=(
    "the same build twice|none|0|every output is the same|0"
    "a build that ignores the rate|new|1|24 $not_compared|12"
)
# The cases run at once: most of their time goes into starting ffmpeg.
for row in "${cases[@]}"; do
    IFS='|' read -r case_name ignoring _ <<<"$row"
    folder="$work/${case_name// /-}"
    for build in old new; do
        mkdir -p "$folder/$build"
        cp "$here/stand_in_cli.sh" "$folder/$build/sonavel-cli"
        chmod +x "$folder/$build/sonavel-cli"
    done
    [ "$ignoring" = none ] || touch "$folder/$ignoring/ignores-bitrate"
    (
        status=0
        bash "$script" "$folder/old/sonavel-cli" "$folder/new/sonavel-cli" \
            >"$folder/output" 2>&1 || status=$?
        echo "$status" >"$folder/status"
    ) &
done
wait

for row in "${cases[@]}"; do
    IFS='|' read -r case_name ignoring want_status want_last want_broken <<<"$row"
    folder="$work/${case_name// /-}"
    failed_before=$failures
    status="$(cat "$folder/status")"
    [ "$status" = "$want_status" ] || fail "the script ended with $status, not $want_status"
    last="$(tail -n 1 "$folder/output")"
    [ "$last" = "$want_last" ] || fail "the script ended with \"$last\", not \"$want_last\""
    broken="$(grep -c -E '^premise broken: .* late noise-Normalized\.[a-z0-9]+ with different' \
        "$folder/output" || true)"
    [ "$broken" = "$want_broken" ] ||
        fail "$broken outputs named as encoded differently, not $want_broken"
    ! grep -q '^differs:' "$folder/output" ||
        fail "a difference of encoding was taken for the engine's"

    # Each build took the rate in its help, so each lossy run asks for one.
    for build in old new; do
        read -r lossy without <<<"$(awk '/--format (MP3|AAC|OGG)( |$)/ {
                                             n++; if (!/ --bitrate /) m++ }
                                         END { print n + 0, m + 0 }' "$folder/$build/runs")"
        [ "$lossy" = 12 ] || fail "the $build build made $lossy lossy runs, not 12"
        [ "$without" = 0 ] || fail "the $build build ran $without lossy runs without --bitrate"
    done
    [ "$failures" = "$failed_before" ] ||
        { echo "the script's output:" >&2; cat "$folder/output" >&2; }
done
[ "$failures" = 0 ] || exit 1
echo "same-outputs.sh: both builds asked for the rate; different encodings named as such"
