#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Sonavel
# need. The one list of packages: the run command, the test command and CI
# all call this.
#
#   install-deps.sh        everything (what the test command needs)
#   install-deps.sh run    only what building and running the window needs
#   install-deps.sh pictures  that and the browser the pictures of a certificate need
set -euo pipefail

RUN_PACKAGES=(
    # build
    cmake ninja-build g++ make pkg-config
    # libraries
    nlohmann-json3-dev qt6-base-dev qt6-qpa-plugins libcli11-dev
    # loudness tags written in place
    libtag1-dev
    # the audio programs
    ffmpeg
    # a display for machines without one, and what takes screenshots of it
    xvfb xauth xdotool imagemagick fonts-dejavu-core
    # the about dialog's edition name ends in an emoji
    fonts-noto-color-emoji
    # the icon's sizes are drawn from its SVG at build time
    librsvg2-bin
    # a window manager, for the picture of the window's title bar and icon
    openbox
)
TEST_PACKAGES=(
    # tests
    googletest libgtest-dev libgmock-dev
    # an independent loudness meter for the acceptance tests
    loudgain
    # independent RMS and sample-peak figures, and speech with pauses made at test time
    sox espeak-ng
    # a real player, to show that written loudness tags play at their level
    mpv
    # the common MP3 gain tool, whose frames a lossless gain must match
    mp3gain
    # the Windows build of everything below the GUI, and Wine to run its tests
    g++-mingw-w64-x86-64 wine64
    # the fuzz programs (libFuzzer comes with clang)
    clang
    # the Debian package: shared-library dependencies, and the checks of what
    # it holds (desktop entry, metadata, manual pages, completion, lintian)
    dpkg-dev file desktop-file-utils appstream help2man man-db bash-completion lintian
)
# A real browser that shows and prints a certificate, and the PDF read back
# (its text for the tests, its pages as pictures).
BROWSER_PACKAGES=(chromium poppler-utils)

case "${1:-all}" in
    run) PACKAGES=("${RUN_PACKAGES[@]}") ;;
    pictures) PACKAGES=("${RUN_PACKAGES[@]}" "${BROWSER_PACKAGES[@]}") ;;
    all) PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${BROWSER_PACKAGES[@]}") ;;
    *) echo "usage: $0 [run|pictures|all]" >&2; exit 2 ;;
esac

missing=()
for package in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
