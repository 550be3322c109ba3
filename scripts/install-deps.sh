#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Sonavel
# needs. The one list of packages: the test command and CI both call this.
set -euo pipefail

PACKAGES=(
    # build
    cmake ninja-build g++ make pkg-config
    # libraries
    nlohmann-json3-dev
    # tests
    googletest libgtest-dev libgmock-dev
    # the audio programs, and an independent loudness meter for the acceptance tests
    ffmpeg loudgain
    # the Windows build of everything below the GUI, and Wine to run its tests
    g++-mingw-w64-x86-64 wine64
)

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
