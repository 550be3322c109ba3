#!/usr/bin/env bash
# The whole program as a new user meets it, driven with xdotool on a virtual
# screen: start it with the README's run command, add two files through the
# file picker, normalize them to MP3, switch the theme in the options, play a
# file and stop it, close the window. Every step waits for what the window
# shows (a dialog opening or closing, the window's colour, a file written, a
# player process) and fails loudly when that does not come. A picture of each
# step lands in build/walkthrough/.
#
#   walkthrough.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out="$root/build/walkthrough"

if [ -z "${SONAVEL_WALKTHROUGH_DISPLAY:-}" ]; then
    scripts/install-deps.sh run
    # -noreset: see screenshots.sh.
    SONAVEL_WALKTHROUGH_DISPLAY=1 exec xvfb-run -a -s "-noreset -screen 0 1280x1024x24" "$0"
fi

work=$(mktemp -d)
# A virtual screen has no sound card: ffplay plays into SDL's silent driver.
export SDL_AUDIODRIVER=dummy
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
rm -rf "$out" && mkdir -p "$out"
settings="$root/build/run/bin/options.ini"
# The run keeps its settings in the build tree; the walkthrough puts back
# whatever was there.
saved=""
[ -f "$settings" ] && saved="$work/options.ini.saved" && cp "$settings" "$saved"
app_pid=""
cleanup() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    rm -f "$settings"
    [ -n "$saved" ] && cp "$saved" "$settings"
    rm -rf "$work"
}
trap cleanup EXIT

source scripts/display.sh
fail() { echo "walkthrough: $*" >&2; exit 1; }
step() { echo "walkthrough: $*"; }
# Waits until the command succeeds, asking it again and again; the limit
# only keeps a broken build from hanging.
wait_for() {
    local what=$1
    shift
    for _ in $(seq 600); do
        "$@" >/dev/null && return 0
        sleep 0.1
    done
    fail "waited in vain for $what"
}
shot() { import -window "$window" "$out/$1.png"; }
other_window() {
    xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | grep -v -x "$window" | head -n 1
}
dialog_open() { [ -n "$(other_window)" ]; }
# A dialog is ready for the keyboard once it holds the input focus.
dialog_focused() {
    local focused
    focused=$(xdotool getwindowfocus 2>/dev/null) || return 1
    [ "$focused" != "$window" ] && xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null |
        grep -q -x "$focused"
}
dialog_closed() { [ -z "$(other_window)" ]; }
# The colour of the window's background, just below the menu bar.
background() { import -window "$window" -crop 1x1+3+30 -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}'; }
background_is() { [ "$(background)" = "$1" ]; }
records_logged() {
    [ "$(grep -c -- '--- File: ' "$root/build/run/bin/normalization.log" 2>/dev/null)" = "$1" ]
}
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; }

music="$work/music"
mkdir -p "$music"
# The first file is long enough that only Stop can end its playback in time.
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=120" -c:a pcm_s16le "$music/walk-a.wav"
ffmpeg -v error -f lavfi -i "sine=frequency=660:duration=4" -c:a pcm_s16le "$music/walk-b.wav"
# Defaults for the run, and no log records of earlier runs to be counted.
rm -f "$settings" "$root/build/run/bin/normalization.log"

step "start with the run command"
wait_for_display
window=""
find_window() { window=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | head -n 1); [ -n "$window" ]; }
for attempt in $(seq "$DISPLAY_STARTS"); do
    bash scripts/run.sh >"$work/run.log" 2>&1 &
    run_pid=$!
    # On a fresh clone the run command first builds the program, which takes
    # minutes: wait for as long as it is still at work. The program's window
    # counts as started; a program that ends before showing it does not. The
    # run command becomes the program (exec), so that process is the one to
    # watch, not the newest sonavel on the machine, which may be another's.
    app_pid=""
    waited=0
    while kill -0 "$run_pid" 2>/dev/null; do
        [ -z "$app_pid" ] && [ "$(ps -o comm= -p "$run_pid" 2>/dev/null)" = sonavel ] &&
            app_pid=$run_pid
        if [ -n "$app_pid" ]; then
            find_window && break
            waited=$((waited + 1))
            [ "$waited" -lt 300 ] || fail "the program started but showed no window in 60 s"
        fi
        sleep 0.2
    done
    [ -n "$window" ] && break
    could_not_reach_display "$work/run.log" && start_again "the run command" "$attempt" && continue
    cat "$work/run.log" >&2
    fail "the run command ended before the program showed its window"
done
# Every click below is at a place of the smallest window's layout.
xdotool windowsize "$window" 1080 740
wait_for "the light theme" background_is "#E0E0E0"
shot 01-started

step "add two files with the file picker"
click 111 192
wait_for "the file picker" dialog_focused
# The name field has the focus: first the folder, then the two names.
xdotool type --delay 20 "$music"
xdotool key Return
xdotool type --delay 20 '"walk-a.wav" "walk-b.wav"'
import -window "$(xdotool getwindowfocus)" "$out/02-file-picker.png"
xdotool key Return
wait_for "the file picker to close" dialog_closed
shot 03-files-listed

step "normalize both to MP3"
# One turn of the wheel over the format list picks the next format, MP3.
xdotool mousemove --window "$window" 836 254 click 5
click 748 671
shot 04-running
wait_for "both MP3 files" test -s "$music/walk-a-Normalized.mp3" -a -s "$music/walk-b-Normalized.mp3"
wait_for "the batch to end" records_logged 2
shot 05-normalized

step "switch the theme in the options"
click 15 10
# The options are the File menu's third item, after Export Results and Save
# Certificate (enabled after the batch).
xdotool key Down Down Down Return
wait_for "the options dialog" dialog_focused
import -window "$(xdotool getwindowfocus)" "$out/06-options.png"
# The language list has the focus; Tab to the theme list, whose next entry
# after "light" is "mörkvinge"; then Tab past the folder, Browse, the check
# button, the peak handling's buttons (one stop), the files at once, the
# on-target tolerance, the two filters, the channels, the rate and the video
# tracks to Save.
xdotool key Tab Down
xdotool key Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab space
wait_for "the options dialog to close" dialog_closed
wait_for "the dark theme" background_is "#171717"
grep -q "theme_mode = mörkvinge" "$settings" || fail "the theme was not saved"
shot 07-dark-theme

step "play a file and stop it"
click 100 99
click 790 192
wait_for "ffplay to play" pgrep -x ffplay
shot 08-playing
click 839 192
wait_for "ffplay to end" bash -c '! pgrep -x ffplay'

shot 09-stopped

step "close the window"
click 15 10
xdotool key Up Return
wait_for "the program to end" bash -c "! kill -0 $app_pid 2>/dev/null"
app_pid=""
step "done; pictures in $out"
