# Sourced by the scripts that run the window on a virtual X display.
#
# Xvfb can refuse a connection by chance (tried: one start in 60 died at once
# with Qt's "could not connect to display"), so these scripts wait for the
# display before their first start and start a program again, a bounded
# number of times and saying so, when it could not reach the display.

DISPLAY_STARTS=3

# Waits until the display accepts connections.
wait_for_display() {
    for _ in $(seq 100); do
        xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    echo "$(basename "$0"): the display $DISPLAY accepted no connection in 10 s" >&2
    return 1
}

# Whether a program's error output (a file) says it could not reach the display.
could_not_reach_display() { grep -q "could not connect to display" "$1"; }

# Says that start number ATTEMPT failed for want of the display and that the
# next comes; false when no start is left.
start_again() {  # PROGRAM ATTEMPT
    [ "$2" -lt "$DISPLAY_STARTS" ] || return 1
    echo "$(basename "$0"): $1 could not reach the display $DISPLAY;" \
        "starting it again ($(($2 + 1)) of $DISPLAY_STARTS)" >&2
}

# Runs COMMAND to its end, and again when it could not reach the display.
run_reaching_display() {  # COMMAND...
    local errors attempt status
    errors=$(mktemp)
    for attempt in $(seq "$DISPLAY_STARTS"); do
        status=0
        "$@" 2>"$errors" || status=$?
        cat "$errors" >&2
        if [ "$status" -ne 0 ] && could_not_reach_display "$errors" &&
            start_again "$(basename "$1")" "$attempt"; then
            continue
        fi
        break
    done
    rm -f "$errors"
    return "$status"
}
