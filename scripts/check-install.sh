#!/usr/bin/env bash
# Builds what a packager builds (Release with Debian's hardening flags, no
# tests, warnings as errors, so that no compiler warning creeps into a
# release), installs it into a
# temporary prefix and checks what a user and a distribution get: the
# programs and their language files, --version, the licence and copyright,
# the icon, the desktop entry and metadata, the manual pages, the shell
# completion, and that an installed program writes nothing beside itself.
# Then it makes the Debian package, checks its contents, runs lintian on it
# and checks that Debian 12 can satisfy its dependencies.
#
# It builds in a tree of its own (build/install-check), or in the one named:
# the test command names its plain suite's (build/run), configured the same
# way, so that nothing is built twice and the walk-through after this check
# starts without building again.
#
#   check-install.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/install-check}
source scripts/packager-flags.sh
# The test command has built the suites here already; they are not installed.
tests=$(sed -n 's/^SONAVEL_BUILD_TESTS:BOOL=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
cmake -S . -B "$build" -G Ninja "${packager_options[@]}" -DSONAVEL_BUILD_TESTS="${tests:-OFF}" \
    >/dev/null
cmake --build "$build" --parallel "$(nproc)" >"$build/build.log" 2>&1 ||
    { cat "$build/build.log" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "check-install: $*" >&2; exit 1; }
# A program's output is read whole before it is searched: a "| grep -q" stops
# at its match and closes the pipe, the program dies of SIGPIPE on the rest,
# and pipefail then fails a check that holds.
# The files that a program folder holds, to see that running adds none.
listing() { find "$1" -printf '%P\n' | sort; }

# The programs, on PATH through links, with their language files.
[ -x "$prefix/lib/sonavel/sonavel" ] || fail "no program in lib/sonavel"
[ "$(readlink "$prefix/bin/sonavel")" = "../lib/sonavel/sonavel" ] || fail "no sonavel on PATH"
[ "$(readlink "$prefix/bin/sonavel-cli")" = "../lib/sonavel/sonavel-cli" ] ||
    fail "no sonavel-cli on PATH"
[ ! -e "$prefix/lib/sonavel/portable.txt" ] || fail "an installed copy is marked portable"
for code in en_US de_DE pl_PL sv_SE; do
    [ -f "$prefix/lib/sonavel/lang/$code.json" ] || fail "lang/$code.json not beside the program"
done
"$prefix/bin/sonavel-cli" --help >"$work/help" || fail "the installed sonavel-cli failed"
grep -q "sonavel-cli normalize" "$work/help" || fail "the installed sonavel-cli shows no help"
for program in sonavel sonavel-cli; do
    # Without a display: the version needs none.
    shown=$(env -u DISPLAY "$prefix/bin/$program" --version) || fail "$program --version failed"
    [ "$(head -n 1 <<<"$shown")" = "$program $version" ] ||
        fail "$program --version says \"$(head -n 1 <<<"$shown")\", not \"$program $version\""
done
window_help=$(env -u DISPLAY "$prefix/bin/sonavel" --help) || fail "sonavel --help failed"
grep -q -- "--version" <<<"$window_help" || fail "sonavel --help does not list --version"

# Licence and copyright.
doc="$prefix/share/doc/sonavel"
grep -q "^MIT License" "$doc/LICENSE" || fail "no MIT LICENSE in share/doc/sonavel"
grep -q "The Sonavel developers" "$doc/LICENSE" || fail "the LICENSE names no copyright holder"
grep -q "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
    "$doc/copyright" || fail "the copyright file is not machine-readable"
for component in "Qt Company" "Niels Lohmann" "University of Cincinnati"; do
    grep -q "$component" "$doc/copyright" || fail "the copyright file does not name $component"
done

# Icon, desktop entry and AppStream metadata.
icons="$prefix/share/icons/hicolor"
grep -q "<svg" "$icons/scalable/apps/sonavel.svg" || fail "no scalable icon"
for size in 16 32 48 256; do
    [ "$(identify -format '%wx%h' "$icons/${size}x${size}/apps/sonavel.png")" = "${size}x${size}" ] ||
        fail "no ${size} px icon"
done
desktop="$prefix/share/applications/sonavel.desktop"
[ -f "$desktop" ] || fail "no .desktop entry"
desktop-file-validate "$desktop" || fail "the .desktop entry is not valid"
grep -q "^Icon=sonavel$" "$desktop" || fail "the .desktop entry does not use Sonavel's icon"
metainfo="$prefix/share/metainfo/org.example.sonavel.metainfo.xml"
[ -f "$metainfo" ] || fail "no AppStream metainfo"
# --no-net: the screenshots' addresses are where the website will put them.
appstreamcli validate --no-net --pedantic "$metainfo" >"$work/appstream" ||
    { cat "$work/appstream" >&2; fail "the metainfo is not valid"; }
grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"
grep -q "<launchable type=\"desktop-id\">sonavel.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch the .desktop entry"

# Manual pages, rendered as man would.
for program in sonavel sonavel-cli; do
    page="$prefix/share/man/man1/$program.1.gz"
    [ -f "$page" ] || fail "no manual page $program(1)"
    MANWIDTH=80 man -l "$page" >"$work/$program.man" 2>"$work/man.err" ||
        fail "man cannot render $program(1)"
    [ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; fail "man warns about $program(1)"; }
    for section in NAME SYNOPSIS "EXIT STATUS" FILES EXAMPLES; do
        grep -q "^$section" "$work/$program.man" || fail "$program(1) has no $section"
    done
    grep -q -- "--version" "$work/$program.man" || fail "$program(1) does not list --version"
done

# Bash completion: it completes, and its choices are the program's own.
completion="$prefix/share/bash-completion/completions/sonavel-cli"
[ -f "$completion" ] || fail "no bash completion"
completions() {  # WORD... : what completing the last word offers
    PATH="$prefix/bin:$PATH" bash -c 'source /usr/share/bash-completion/bash_completion
             source "$0"
             COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
             _sonavel_cli sonavel-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
             printf "%s\n" "${COMPREPLY[@]}"' "$completion" sonavel-cli "$@" | sort | tr '\n' ' '
}
# The program names its choices when it refuses one: '"x" is not one of A, B'.
choices() {
    "$prefix/bin/sonavel-cli" normalize "$1" x "$work" 2>&1 | sed -n 's/.* is not one of //p' |
        tr -d ',' | tr ' ' '\n' | sort | tr '\n' ' '
}
for option in --mode --peaks --mastering --format --type --spec; do
    [ "$(completions normalize "$option" "")" = "$(choices "$option")" ] ||
        fail "completing $option offers \"$(completions normalize "$option" "")\", the program takes \"$(choices "$option")\""
done
# The options a command's help lists (not those its examples use).
options_of() {
    "$prefix/bin/sonavel-cli" "$1" --help | sed -n '/^Options:/,/^$/p' | grep -o -- '--[a-z-]*' |
        sort -u
}
for command in analyze check normalize tag gain; do
    offered=$(completions $command --) || fail "completing $command failed"
    for option in $(options_of $command); do
        grep -q -- "$option " <<<"$offered" || fail "completion of $command does not offer $option"
    done
done
[[ "$(completions "")" == *"analyze check gain normalize specs tag"* ]] || fail "completion offers no subcommands"

# An installed program writes nothing under its prefix, not even as root
# (who could): settings and logs go to the user's data folder.
home="$work/home"
mkdir -p "$home"
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=2" "$work/tone.wav"
before=$(listing "$prefix")
HOME="$home" "$prefix/bin/sonavel-cli" analyze --ffmpeg "$(dirname "$(command -v ffmpeg)")" \
    "$work/tone.wav" >/dev/null 2>&1 || fail "the installed sonavel-cli could not analyze a file"
[ -s "$home/.local/share/sonavel/analysis.log" ] || fail "the analysis log is not in the user's folder"
# Its certificate finds the installed language files. The tone is far from
# -23 LUFS, so the check fails it (1).
status=0
HOME="$home" "$prefix/bin/sonavel-cli" check --spec ebu-r128 --certificate "$work/certificate.html" \
    --ffmpeg "$(dirname "$(command -v ffmpeg)")" "$work/tone.wav" >/dev/null 2>&1 || status=$?
[ "$status" -eq 1 ] || fail "the installed sonavel-cli's check ended with $status"
grep -q "<h1>Loudness Certificate</h1>" "$work/certificate.html" ||
    fail "the installed sonavel-cli wrote no certificate in its language"
# The installed window, started through its command, must still be running
# after a few seconds (timeout's 124), not have failed at start.
status=0
HOME="$home" XDG_RUNTIME_DIR="$home" QT_QPA_PLATFORM=offscreen \
    timeout 4 "$prefix/bin/sonavel" 2>"$work/stderr" || status=$?
[ "$status" -eq 124 ] || { cat "$work/stderr" >&2; fail "installed sonavel ended with $status"; }
[ "$(listing "$prefix")" = "$before" ] ||
    fail "running the installed programs wrote under the prefix: $(diff <(echo "$before") <(listing "$prefix") | grep '^>' | tr '\n' ' ')"

# The Debian package.
rm -f "$build"/sonavel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/sonavel_*.deb)
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/sonavel ./usr/lib/sonavel/sonavel ./usr/lib/sonavel/lang/en_US.json \
            ./usr/bin/sonavel-cli ./usr/lib/sonavel/sonavel-cli \
            ./usr/share/applications/sonavel.desktop \
            ./usr/share/icons/hicolor/scalable/apps/sonavel.svg \
            ./usr/share/icons/hicolor/16x16/apps/sonavel.png \
            ./usr/share/metainfo/org.example.sonavel.metainfo.xml \
            ./usr/share/man/man1/sonavel.1.gz ./usr/share/man/man1/sonavel-cli.1.gz \
            ./usr/share/bash-completion/completions/sonavel-cli \
            ./usr/share/doc/sonavel/copyright ./usr/share/doc/sonavel/LICENSE \
            ./usr/share/doc/sonavel/changelog.gz; do
    grep -q -E " $file( -> .*)?\$" <<<"$contents" || fail "$file missing from $deb"
done
grep -q " ./usr/lib/sonavel/portable.txt" <<<"$contents" && fail "the package is marked portable"
depends=$(dpkg-deb -f "$deb" Depends) || fail "dpkg-deb cannot read the dependencies of $deb"
grep -q "libqt6widgets6" <<<"$depends" || fail "the package does not depend on Qt"
# No error and no warning; its notes (I:) are shown at the end.
lintian --fail-on error,warning --display-info "$deb" >"$work/lintian" 2>&1 ||
    { cat "$work/lintian" >&2; fail "lintian finds fault with $deb"; }
# The package's program, unpacked and run as root, writes nothing beside itself either.
dpkg-deb -x "$deb" "$work/deb"
before=$(listing "$work/deb")
HOME="$home" "$work/deb/usr/bin/sonavel-cli" analyze --ffmpeg "$(dirname "$(command -v ffmpeg)")" \
    "$work/tone.wav" >/dev/null 2>&1 || fail "the packaged sonavel-cli could not analyze a file"
[ "$(listing "$work/deb")" = "$before" ] || fail "the packaged sonavel-cli wrote beside itself"
apt-get install --simulate --no-install-recommends "./$deb" >/dev/null ||
    fail "Debian cannot satisfy the dependencies of $deb"
grep '^I: ' "$work/lintian" || true
echo "check-install: installed and packaged $(basename "$deb"); lintian: no errors, no warnings"
