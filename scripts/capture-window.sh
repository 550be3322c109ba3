#!/usr/bin/env bash
# Starts the program in PROGRAM_DIR on the current X display, waits for its
# window, sizes it and saves a picture of it.
#
#   capture-window.sh PROGRAM_DIR OUT.png [WIDTH HEIGHT [PATH...]]
#
# PATHs are handed to the program, which lists them. FRAME=1 takes the
# window manager's frame into the picture. With DIALOG set to
# "options" or "about" the picture is of that dialog, opened from the menu
# as a user would.
set -euo pipefail
program_dir=$1 out=$2 width=${3:-} height=${4:-}
shift $(($# < 4 ? $# : 4))

# Qt wants a private runtime folder; a virtual display has none.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    XDG_RUNTIME_DIR=$(mktemp -d)
    export XDG_RUNTIME_DIR
fi

source "$(dirname "$0")/display.sh"
cd "$program_dir"
errors=$(mktemp)
pid=""
trap '[ -n "$pid" ] && { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
      cat "$errors" >&2; rm -f "$errors"' EXIT

wait_for_display
window=""
for attempt in $(seq "$DISPLAY_STARTS"); do
    ./sonavel "$@" 2>"$errors" &
    pid=$!
    for _ in $(seq 100); do
        window=$(xdotool search --onlyvisible --name 'Sonavel' 2>/dev/null | head -n 1 || true)
        [ -n "$window" ] && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null && { echo "no Sonavel window appeared" >&2; exit 1; }
    wait "$pid" || true
    pid=""
    could_not_reach_display "$errors" && start_again sonavel "$attempt" && continue
    echo "sonavel ended before showing its window" >&2
    exit 1
done
[ -n "$width" ] && xdotool windowsize "$window" "$width" "$height"
# Give the window time to lay itself out and paint at its new size.
sleep 1

case "${DIALOG:-}" in
    "") ;;
    options | about)
        # File is the first menu, Info the second; the options are File's
        # second item that can be chosen (after Export Results; Save
        # Certificate rests before a batch), the about dialog Info's first.
        # A menu opened by the mouse has no item chosen yet; one reached with
        # the arrow key has its first item chosen.
        xdotool mousemove --window "$window" 15 10 click 1
        sleep 0.3
        if [ "$DIALOG" = about ]; then xdotool key Right Return; else xdotool key Down Down Return; fi
        # The dialog is the program's other visible window, whatever its language.
        main_window=$window
        window=""
        for _ in $(seq 100); do
            window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null |
                grep -v -x "$main_window" | head -n 1 || true)
            [ -n "$window" ] && break
            sleep 0.1
        done
        [ -n "$window" ] || { echo "the $DIALOG dialog did not open" >&2; exit 1; }
        sleep 1
        ;;
    *) echo "unknown DIALOG '$DIALOG'" >&2; exit 2 ;;
esac
# FRAME=1: with the window manager's frame around it (title bar and icon).
if [ -n "${FRAME:-}" ]; then import -frame -window "$window" "$out"; else import -window "$window" "$out"; fi
