#!/usr/bin/env bash
# Installs what is missing, builds Sonavel and starts it from the build tree
# (the language files lie beside the program there). Without a display it
# runs the window on a virtual one, saves a picture of it and prints where.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh run
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DSONAVEL_BUILD_TESTS=OFF >/dev/null
cmake --build build/run --target sonavel sonavel-cli --parallel "$(nproc)"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec build/run/bin/sonavel "$@"
fi
shot="$(pwd)/build/run/sonavel.png"
xvfb-run -a -s "-screen 0 1280x1024x24" scripts/capture-window.sh build/run/bin "$shot"
echo "No display: the window ran on a virtual screen; its picture is $shot"
