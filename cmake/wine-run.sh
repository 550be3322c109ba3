#!/bin/sh
# wine-run.sh PREFIX PROGRAM [ARGS...]
# Runs a Windows program under Wine in the Wine prefix PREFIX (the build's
# own), with Wine's messages silenced. The prefix is made once, under a lock,
# since CTest starts several programs at the same time.
set -e
export WINEPREFIX="$1"
export WINEDEBUG=-all
# No .NET or HTML engine is needed, so Wine must not offer to install them.
export WINEDLLOVERRIDES="mscoree=;mshtml="
shift
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    flock "$WINEPREFIX.lock" sh -c \
        "[ -f '$WINEPREFIX/system.reg' ] || '$wine' wineboot -i >/dev/null 2>&1 || true"
fi
exec "$wine" "$@"
