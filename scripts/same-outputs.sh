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
# Builds that shape the samples themselves (gain, limiter and dither of
# their own) are meant to differ where that work does, so each output that
# differs is explained where it can be: a file either build limited ("the
# limiter"), a lossless file of one gain whose decoded samples lie within
# the reach of two dithers of one signal (two steps of its word length:
# "dither"). Anything else is an unexplained difference.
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
               # The options of the output file, up to its name (a build
               # that metered the render in its own run named a second
               # output, its meter stream, after it).
               for (i = 1; i < NF && $i != "-y"; i++)
                   if ($i ~ /^-(c:a|b:a|q:a|sample_fmt|ar|ac)$/) s = s " " $i " " $(i + 1)
               print substr(s, 2) }'
}
# How build `$1` said it set the gain of the output `$2` in its report:
# "linear", "limited", "lowered" or "dynamic".
mode_of() {
    grep -F -A 40 -- "\"output\": \"$2\"" "$work/report-$1.json" |
        grep -m 1 -o -E '"mode": "[a-z]*"' | cut -d '"' -f 4
}
# The most two decoded lossless outputs differ by, in steps of their word
# length (`$3` bits); nothing where their lengths differ.
steps_apart() {
    local frames_old frames_new
    frames_old="$(soxi -s "$1" 2>/dev/null)" frames_new="$(soxi -s "$2" 2>/dev/null)"
    [ -n "$frames_old" ] && [ "$frames_old" = "$frames_new" ] || return 0
    # stats gives the peak in dB to a hundredth, where stat's amplitude has
    # six decimals only (a step of 24 bits is 0.00000012).
    sox -m -v 1 "$1" -v -1 "$2" -t wav -b 32 - 2>/dev/null | sox - -n stats 2>&1 |
        awk -v bits="$3" '/^Pk lev dB/ {
            if ($4 == "-inf") { print 0; exit }
            printf "%d", 10 ^ ($4 / 20) * 2 ^ (bits - 1) + 0.5 }'
}

# Drums over a noisy bed after a second of silence, fading out; loud noise
# after three seconds of silence; a short tone; hits that need the limiter;
# all the rates and depths a WAV output keeps.
mkdir "$work/inputs"
ffmpeg -v error -f lavfi -i "aevalsrc=exprs='if(lt(t,1),0,0.12*(2*random(0)-1)+0.45*exp(-30*mod(t,0.5))*sin(2*PI*90*t))*min(1,(20-t)/3)':s=44100:d=20" \
    -ac 2 -c:a pcm_s16le "$work/inputs/drums.wav"
ffmpeg -v error -f lavfi -i "anoisesrc=color=pink:amplitude=0.9:d=8:r=48000:seed=1" \
    -af "adelay=3000:all=1" -ac 2 -c:a pcm_s24le "$work/inputs/late noise.wav"
ffmpeg -v error -f lavfi -i "sine=f=440:d=2:r=96000" -c:a flac "$work/inputs/short.flac"
# Full-scale hits over a quiet bed, which -16 LUFS under -1.5 dBTP limits.
ffmpeg -v error -f lavfi -i "aevalsrc=exprs='0.02*(2*random(0)-1)+0.95*exp(-40*mod(t,0.6))*sin(2*PI*70*t)':s=48000:d=12" \
    -ac 2 -c:a pcm_s16le "$work/inputs/hits.wav"

different=0
broken=0
explained=0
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
                    --lufs -16 --tp -1.5 --ffmpeg "$work/tools-$build" "${extra[@]}" \
                    --report "$work/report-$build.json" >/dev/null 2>&1 || true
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
                # A build may correct a file in more renders or fewer than
                # the other: each set of options counts once.
                old_encoding="$(encoding_of old "$stem-Normalized" | sort -u)"
                new_encoding="$(encoding_of new "$stem-Normalized" | sort -u)"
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
                    old_mode="$(mode_of old "$old")" new_mode="$(mode_of new "$new")"
                    why=""
                    if [ "$old_mode" = limited ] || [ "$new_mode" = limited ]; then
                        why="the limiter"
                    elif [ "$format" = WAV ] || [ "$format" = FLAC ]; then
                        bits="$(ffprobe -v error -select_streams a:0 -show_entries \
                            stream=bits_per_raw_sample,bits_per_sample -of csv=p=0 "$new" |
                            tr ',' '\n' | grep -E '^[0-9]+$' | sort -n | tail -n 1)"
                        steps="$(steps_apart "$old" "$new" "${bits:-16}")"
                        [ -n "$steps" ] && [ "$steps" -le 2 ] &&
                            why="dither: at most $steps steps of $bits bits apart"
                    fi
                    if [ -n "$why" ]; then
                        echo "differs, explained ($why): $mode, peaks $peaks, $format:" \
                            "$(basename "$old") (old $old_mode, new $new_mode)"
                        explained=$((explained + 1))
                    else
                        echo "differs: $mode, peaks $peaks, $format: $(basename "$old")" \
                            "(old $old_mode, new $new_mode)"
                        echo "    old: $(gains_of old "$stem-Normalized")"
                        echo "    new: $(gains_of new "$stem-Normalized")"
                        different=1
                    fi
                fi
            done
            echo "$mode, peaks $peaks, $format: $compared outputs compared"
        done
    done
done
[ "$broken" = 0 ] ||
    echo "$broken outputs not compared: the two builds gave their encoder different options"
[ "$explained" = 0 ] || echo "$explained outputs differ, each explained above"
[ "$different" = 0 ] || echo "some outputs differ"
[ "$different" = 0 ] && [ "$broken" = 0 ] || exit 1
if [ "$explained" = 0 ]; then echo "every output is the same"; else
    echo "every output is the same but where its difference is explained"; fi
