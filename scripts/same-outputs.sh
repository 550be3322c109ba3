#!/usr/bin/env bash
# Normalizes the same recording-like files with two builds of sonavel-cli in
# every mode, peak handling and format, without album gain, and says whether
# every output is the same. Ogg files carry a random stream serial number, so
# two runs of one build already differ there: their decoded audio is
# compared instead. Lossy outputs are compared where the rules that keep an
# input's rate, channels and bit rate leave them as they were: 48 kHz stereo
# inputs, written at the rate of a build from before the choice of rates
# (asked for with --bitrate of every build that takes it). Each output that
# differs is named with the gains each build's renders of it chose (volume,
# loudnorm's target and ceiling, the limiter's limit), so that a gain moved
# in its last decimal tells itself apart from a changed decision. Outputs
# are compared only where both builds gave their encoder the same options
# (codec, bit rate or quality, sample format, rate, channels): one whose
# renders got different options is named as such, since its difference
# says nothing of the engine.
#
#   scripts/same-outputs.sh OLD_SONAVEL_CLI NEW_SONAVEL_CLI
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 OLD_SONAVEL_CLI NEW_SONAVEL_CLI" >&2; exit 2; }
old_cli="$(realpath "$1")"
new_cli="$(realpath "$2")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Each build's help, read to its end, once. A reader that stops at its first
# match (grep -q) closes the pipe on the rest of the help: the build dies of
# SIGPIPE, and under pipefail it seems not to take the option at all.
help_of() {  # CLI
    "$1" normalize --help || { echo "\"$1 normalize --help\" failed" >&2; exit 2; }
}
old_help="$(help_of "$old_cli")"
new_help="$(help_of "$new_cli")"
takes_bitrate() { [[ "$1" == *--bitrate* ]]; }

# Stand-ins for ffmpeg and ffprobe that note each call of a build, one a
# line. Three files run at once: each line goes in a single write, so that no
# two calls share one.
for build in old new; do
    mkdir -p "$work/tools-$build"
    for program in ffmpeg ffprobe; do
        cat > "$work/tools-$build/$program" <<STAND_IN
#!/bin/sh
line="\$(printf '%s ' "\$@")
"
printf '%s' "\$line" >> "$work/calls-$build"
exec /usr/bin/$program "\$@"
STAND_IN
        chmod +x "$work/tools-$build/$program"
    done
done
# The gains of the renders of `$2` that build `$1` made, in order.
gains_of() {
    grep -F -- "$2" "$work/calls-$1" | grep -F -- ' -y ' |
        grep -o -E 'volume=[-0-9.]+dB|loudnorm=I=[-0-9.]+:TP=[-0-9.]+|alimiter=limit=[0-9.]+' |
        tr '\n' ' '
}
# The encoder's options in the renders of `$2` that build `$1` made, a render
# a line.
encoding_of() {
    grep -F -- "$2" "$work/calls-$1" | grep -F -- ' -y ' |
        awk '{ s = ""
               for (i = 1; i < NF; i++)
                   if ($i ~ /^-(c:a|b:a|q:a|sample_fmt|ar|ac)$/) s = s " " $i " " $(i + 1)
               print substr(s, 2) }'
}

# Drums over a noisy bed after a second of silence, fading out; loud noise
# after three seconds of silence; a short tone; all the rates and depths a
# WAV output keeps.
mkdir "$work/inputs"
ffmpeg -v error -f lavfi -i "aevalsrc=exprs='if(lt(t,1),0,0.12*(2*random(0)-1)+0.45*exp(-30*mod(t,0.5))*sin(2*PI*90*t))*min(1,(20-t)/3)':s=44100:d=20" \
    -ac 2 -c:a pcm_s16le "$work/inputs/drums.wav"
ffmpeg -v error -f lavfi -i "anoisesrc=color=pink:amplitude=0.9:d=8:r=48000:seed=1" \
    -af "adelay=3000:all=1" -ac 2 -c:a pcm_s24le "$work/inputs/late noise.wav"
ffmpeg -v error -f lavfi -i "sine=f=440:d=2:r=96000" -c:a flac "$work/inputs/short.flac"

different=0
broken=0
for mode in linear dynamic; do
    for peaks in limit lower dynamic; do
        [ "$mode" = dynamic ] && [ "$peaks" != limit ] && continue
        for format in WAV FLAC MP3 AAC OGG; do
            bitrate=(); old_rate=""
            case "$format" in MP3) old_rate=320 ;; AAC) old_rate=256 ;; OGG) old_rate=500 ;; esac
            if [ -n "$old_rate" ] && takes_bitrate "$new_help"; then
                bitrate=(--bitrate "$old_rate")
            fi
            for build in old new; do
                rm -rf "$work/$build" && cp -r "$work/inputs" "$work/$build"
                : > "$work/calls-$build"
                cli="$old_cli"; extra=()
                # A build that takes a rate too is asked for the same one.
                takes_bitrate "$old_help" && extra=("${bitrate[@]}")
                [ "$build" = new ] && { cli="$new_cli"; extra=("${bitrate[@]}"); }
                "$cli" normalize "$work/$build" --mode "$mode" --peaks "$peaks" --format "$format" \
                    --lufs -16 --tp -1.5 --ffmpeg "$work/tools-$build" "${extra[@]}" >/dev/null 2>&1 || true
            done
            compared=0
            for old in "$work"/old/*-Normalized.*; do
                stem="$(basename "${old%-Normalized.*}")"
                if [ -n "$old_rate" ]; then
                    for input in "$work/inputs/$stem".*; do :; done
                    shape="$(ffprobe -v error -select_streams a:0 -show_entries \
                        stream=sample_rate,channels -of csv=p=0 "$input")"
                    [ "$shape" = "48000,2" ] || continue
                fi
                old_encoding="$(encoding_of old "$stem-Normalized")"
                new_encoding="$(encoding_of new "$stem-Normalized")"
                if [ "$old_encoding" != "$new_encoding" ]; then
                    echo "premise broken: $mode, peaks $peaks, $format: the two builds encoded" \
                        "$(basename "$old") with different options:"
                    echo "    old: $(paste -s -d ';' <<<"$old_encoding")"
                    echo "    new: $(paste -s -d ';' <<<"$new_encoding")"
                    broken=$((broken + 1))
                    continue
                fi
                compared=$((compared + 1))
                new="$work/new/${old#"$work"/old/}"
                if [ "$format" = OGG ]; then
                    same=$([ "$(ffmpeg -v error -i "$old" -map 0:a -f md5 -)" = \
                             "$(ffmpeg -v error -i "$new" -map 0:a -f md5 - 2>/dev/null)" ] && echo y || echo n)
                else
                    same=$(cmp -s "$old" "$new" && echo y || echo n)
                fi
                if [ "$same" = n ]; then
                    echo "differs: $mode, peaks $peaks, $format: $(basename "$old")"
                    echo "    old: $(gains_of old "$stem-Normalized")"
                    echo "    new: $(gains_of new "$stem-Normalized")"
                    different=1
                fi
            done
            echo "$mode, peaks $peaks, $format: $compared outputs compared"
        done
    done
done
[ "$broken" = 0 ] ||
    echo "$broken outputs not compared: the two builds gave their encoder different options"
[ "$different" = 0 ] || echo "some outputs differ"
[ "$different" = 0 ] && [ "$broken" = 0 ] || exit 1
echo "every output is the same"
