#!/usr/bin/env bash
# Starts the program in PROGRAM_DIR on the current X display, waits for its
# window, sizes it and saves a picture of it.
#
#   capture-window.sh PROGRAM_DIR OUT.png [WIDTH HEIGHT [PATH...]]
#
# PATHs are handed to the program, which lists them.
set -euo pipefail
program_dir=$1 out=$2 width=${3:-} height=${4:-}
shift $(($# < 4 ? $# : 4))

# Qt wants a private runtime folder; a virtual display has none.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d)
    export XDG_RUNTIME_DIR
fi

cd "$program_dir"
./sonavel "$@" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT

window=""
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --name 'Sonavel' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "sonavel ended before showing its window" >&2; exit 1; }
    sleep 0.1
done
[ -n "$window" ] || { echo "no Sonavel window appeared" >&2; exit 1; }
[ -n "$width" ] && xdotool windowsize "$window" "$width" "$height"
# Give the window time to lay itself out and paint at its new size.
sleep 1
import -window "$window" "$out"
