#!/usr/bin/env bash
# Builds what a packager or user builds (Release, warnings not fatal, no
# tests), installs it into a temporary prefix and checks that the installed
# program finds its language files and starts; then makes the Debian package
# and checks its contents and that Debian 12 can satisfy its dependencies.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSONAVEL_BUILD_TESTS=OFF >/dev/null
# A compiler's warnings are not this check's business; its errors are.
cmake --build "$build" --parallel "$(nproc)" >"$build/build.log" 2>&1 ||
    { cat "$build/build.log" >&2; exit 1; }

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "check-install: $*" >&2; exit 1; }
[ -x "$prefix/lib/sonavel/sonavel" ] || fail "no program in lib/sonavel"
[ "$(readlink "$prefix/bin/sonavel")" = "../lib/sonavel/sonavel" ] || fail "no sonavel on PATH"
[ "$(readlink "$prefix/bin/sonavel-cli")" = "../lib/sonavel/sonavel-cli" ] ||
    fail "no sonavel-cli on PATH"
"$prefix/bin/sonavel-cli" --help >"$prefix/help" || fail "the installed sonavel-cli failed"
grep -q "sonavel-cli normalize" "$prefix/help" || fail "the installed sonavel-cli shows no help"
for code in en_US de_DE pl_PL sv_SE; do
    [ -f "$prefix/lib/sonavel/lang/$code.json" ] || fail "lang/$code.json not beside the program"
done
desktop="$prefix/share/applications/sonavel.desktop"
[ -f "$desktop" ] || fail "no .desktop entry"
desktop-file-validate "$desktop" || fail "the .desktop entry is not valid"

# The installed program, started through its command, must still be running
# after a few seconds (timeout's 124), not have failed at start.
mkdir -p "$prefix/home"
status=0
HOME="$prefix/home" XDG_RUNTIME_DIR="$prefix/home" QT_QPA_PLATFORM=offscreen \
    timeout 4 "$prefix/bin/sonavel" 2>"$prefix/stderr" || status=$?
[ "$status" -eq 124 ] || { cat "$prefix/stderr" >&2; fail "installed sonavel ended with $status"; }

(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/sonavel_*.deb)
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/sonavel ./usr/lib/sonavel/sonavel ./usr/lib/sonavel/lang/en_US.json \
            ./usr/bin/sonavel-cli ./usr/lib/sonavel/sonavel-cli \
            ./usr/share/applications/sonavel.desktop; do
    grep -q " $file" <<<"$contents" || fail "$file missing from $deb"
done
dpkg-deb -f "$deb" Depends | grep -q "libqt6widgets6" || fail "the package does not depend on Qt"
apt-get install --simulate --no-install-recommends "./$deb" >/dev/null ||
    fail "Debian cannot satisfy the dependencies of $deb"
echo "check-install: installed and packaged $(basename "$deb")"
