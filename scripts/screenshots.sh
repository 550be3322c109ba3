#!/usr/bin/env bash
# Pictures of the main window at its smallest size (1080 by 740), with a few
# files listed: every theme in English, and every language in the light
# theme; then the options and about dialogs in a light and a dark theme, and
# in the other languages; then the window after a batch (results-*.png).
# Each run starts from a copy of the program with its own options.ini, so
# the settings of the build tree are never touched. Without a display it runs on a virtual one.
#
#   screenshots.sh [OUT_DIR]      default build/screenshots
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/screenshots}")

if [ -z "${SONAVEL_SCREENSHOT_DISPLAY:-}" ]; then
    scripts/install-deps.sh run
    cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DSONAVEL_BUILD_TESTS=OFF >/dev/null
    cmake --build build/run --target sonavel result_pictures --parallel "$(nproc)"
    # One virtual screen for all the pictures.
    # -noreset: the server would otherwise reset each time the last program
    # closes, and the next one could try to connect in that moment.
    SONAVEL_SCREENSHOT_DISPLAY=1 exec xvfb-run -a -s "-noreset -screen 0 1280x1024x24" "$0" "$out"
fi

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp build/run/bin/sonavel "$work/"
cp -r build/run/bin/lang "$work/"
# A few listed files, so that the table shows rows.
mkdir -p "$work/music/Album"
for name in "01 Morning Light.wav" "02 Harbour.flac" "03 Über den Wolken.mp3" \
            "04 Långt bort.ogg" "05 Noc.m4a"; do
    : >"$work/music/Album/$name"
done

shoot() {  # theme language picture-name
    printf '[Settings]\r\nlanguage = %s\r\ntheme_mode = %s\r\n' "$2" "$1" >"$work/options.ini"
    scripts/capture-window.sh "$work" "$out/$3.png" 1080 740 "$work/music"
    echo "$out/$3.png"
}

for theme in light "mörkvinge" orvane "aquamarine & blue" midnight modernlight; do
    shoot "$theme" en_US "theme-$(echo "$theme" | sed 's/ö/o/g; s/ & /-/g')"
done
for language in en_US de_DE pl_PL sv_SE; do
    shoot light "$language" "language-$language"
done
for theme in light midnight; do
    for dialog in options about; do
        DIALOG=$dialog shoot "$theme" en_US "dialog-$dialog-$theme"
    done
done
for language in de_DE pl_PL sv_SE; do
    for dialog in options about; do
        DIALOG=$dialog shoot orvane "$language" "dialog-$dialog-$language"
    done
done
# After a batch with one file of each outcome, the graph of the one that
# landed: every theme, every language.
build/run/bin/result_pictures "$out" "$(dirname "$(command -v ffmpeg)")" \
    light "mörkvinge" orvane "aquamarine & blue" midnight modernlight -- en_US de_DE pl_PL sv_SE
