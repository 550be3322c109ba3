#!/usr/bin/env bash
# Pictures of the main window at its smallest size (1080 by 740), with a few
# files listed: every theme in English (Custom chosen), and every language in
# the light theme (the audiobook store chosen); then the options and about
# dialogs in a light and a dark theme, and in the other languages; then the
# window after a batch (results-*.png), after a check (check-*.png) and its
# certificate as a browser shows and prints it (certificate-*.png).
# Each run starts from a copy of the program with its own options.ini, so
# the settings of the build tree are never touched. Without a display it runs on a virtual one.
# It builds in a tree of its own (build/pictures), so that the run
# command's and the test command's trees keep their configurations.
#
#   screenshots.sh [OUT_DIR]      default build/screenshots
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/screenshots}")
build=build/pictures

if [ -z "${SONAVEL_SCREENSHOT_DISPLAY:-}" ]; then
    scripts/install-deps.sh pictures
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSONAVEL_BUILD_TESTS=OFF >/dev/null
    cmake --build "$build" --target sonavel result_pictures --parallel "$(nproc)"
    # One virtual screen for all the pictures.
    # -noreset: the server would otherwise reset each time the last program
    # closes, and the next one could try to connect in that moment.
    SONAVEL_SCREENSHOT_DISPLAY=1 exec xvfb-run -a -s "-noreset -screen 0 1280x1024x24" "$0" "$out"
fi

mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$build/bin/sonavel" "$build/bin/portable.txt" "$work/"
cp -r "$build/bin/lang" "$work/"
# A few listed files, so that the table shows rows.
mkdir -p "$work/music/Album"
for name in "01 Morning Light.wav" "02 Harbour.flac" "03 Über den Wolken.mp3" \
            "04 Långt bort.ogg" "05 Noc.m4a"; do
    : >"$work/music/Album/$name"
done

shoot() {  # theme language picture-name; OUTPUT_FOLDER set: outputs go there, names kept
    printf '[Settings]\r\nlanguage = %s\r\ntheme_mode = %s\r\n' "$2" "$1" >"$work/options.ini"
    if [ -n "${OUTPUT_FOLDER:-}" ]; then
        printf 'keep_names = True\r\noutput_folder = %s\r\n' "$OUTPUT_FOLDER" >>"$work/options.ini"
    fi
    if [ -n "${SPEC:-}" ]; then
        printf 'delivery_spec = %s\r\n' "$SPEC" >>"$work/options.ini"
    fi
    scripts/capture-window.sh "$work" "$out/$3.png" 1080 740 "$work/music"
    echo "$out/$3.png"
}

for theme in light "mörkvinge" orvane "aquamarine & blue" midnight modernlight; do
    shoot "$theme" en_US "theme-$(echo "$theme" | sed 's/ö/o/g; s/ & /-/g')"
done
for language in en_US de_DE pl_PL sv_SE; do
    # The specification whose line of limits is the longest.
    SPEC=audiobook OUTPUT_FOLDER="/home/robin/Music for the car" \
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
source scripts/display.sh
wait_for_display
run_reaching_display "$build/bin/result_pictures" "$out" "$(dirname "$(command -v ffmpeg)")" \
    light "mörkvinge" orvane "aquamarine & blue" midnight modernlight -- en_US de_DE pl_PL sv_SE
# The certificates of the check pictures as a browser shows them (the dark
# theme's on a screen that asks for dark), and the English one printed: its
# first two pages.
for certificate in "$out"/certificate-*.html; do
    name=$(basename "$certificate" .html)
    dark=()
    [[ $name == *midnight ]] && dark=(--force-dark-mode --blink-settings=preferredColorScheme=0)
    chromium --headless --no-sandbox --disable-gpu "${dark[@]}" --hide-scrollbars \
        --window-size=1000,1500 --screenshot="$out/$name.png" "file://$certificate" 2>/dev/null
    echo "$out/$name.png"
done
chromium --headless --no-sandbox --disable-gpu --no-pdf-header-footer \
    --print-to-pdf="$out/certificate-en_US.pdf" "file://$out/certificate-en_US.html" 2>/dev/null
pdftoppm -png -r 60 -f 1 -l 2 "$out/certificate-en_US.pdf" "$out/certificate-en_US-page"
ls "$out"/certificate-en_US-page*.png
# The window in a window manager's frame, for its icon in the title bar, and
# the icon at three sizes side by side (16 and 32 px enlarged 8 and 4 times,
# pixel for pixel).
openbox >/dev/null 2>&1 &
openbox_pid=$!
sleep 1
printf '[Settings]\r\nlanguage = en_US\r\ntheme_mode = light\r\n' >"$work/options.ini"
FRAME=1 scripts/capture-window.sh "$work" "$out/window-framed.png" 1080 740 "$work/music"
kill "$openbox_pid"
convert "$out/window-framed.png" -crop 360x40+0+0 +repage -scale 300% "$out/title-bar.png"
echo "$out/window-framed.png"
echo "$out/title-bar.png"
for size in 16 32 256; do rsvg-convert -w "$size" -h "$size" packaging/sonavel.svg -o "$work/icon-$size.png"; done
convert "$work/icon-256.png" \( "$work/icon-16.png" -scale 800% \) \( "$work/icon-32.png" -scale 400% \) \
    -background none -gravity center +append "$out/icon-sizes.png"
echo "$out/icon-sizes.png"

# The pictures the desktop metadata shows are pictures this script makes.
for picture in $(grep -o 'screenshots/[^<]*\.png' packaging/sonavel.metainfo.xml.in); do
    [ -f "$out/$(basename "$picture")" ] ||
        { echo "screenshots: the metainfo names $picture, which this script does not make" >&2; exit 1; }
done
