#!/bin/sh
# Stands in for a build of sonavel-cli in scripts/same-outputs.sh: it notes
# each run's arguments in "runs" beside itself and writes a tiny output for
# each input through the ffmpeg it is given, so that the script's renders can
# be told apart by their options. With a file "ignores-bitrate" beside it, it
# renders at its default rate whatever --bitrate asks.
here=$(dirname "$0")

if [ "$1 $2" = "normalize --help" ]; then
    # Over 4 KiB of options, none of them the one looked for.
    options=""
    for option in mode peaks format lufs tp lra channels sample-rate ffmpeg jobs report; do
        options="$options$(printf '  --%-26s%s' "$option VALUE" "what --$option does")
"
    done
    printf '%s' "$options$options$options$options$options$options$options$options"
    # The rest comes late, in one write far larger than a pipe holds: a
    # reader that stops at the line it looks for leaves most of it unread,
    # whenever that reader runs.
    sleep 0.3
    rest="  --bitrate KBPS              MP3, AAC, OGG and OPUS: the bit rate
"
    tail="  an example of a command, and what it does, at length, for the reader
"
    for _ in 1 2 3 4 5 6 7 8 9 10 11 12; do tail="$tail$tail"; done
    printf '%s' "$rest$tail"
    exit
fi

printf '%s\n' "$*" >> "$here/runs"
[ "$1" = normalize ] || exit 2
folder=$2
shift 2
format=WAV kbps="" tools=""
while [ $# -gt 0 ]; do
    case $1 in
        --format) format=$2; shift ;;
        --bitrate) kbps=$2; shift ;;
        --ffmpeg) tools=$2; shift ;;
    esac
    shift
done
[ -e "$here/ignores-bitrate" ] && kbps=""
extension=$(printf '%s' "$format" | tr '[:upper:]' '[:lower:]')

set -- -v error -f lavfi -t 0.05 -i anullsrc=r=48000:cl=stereo
for input in "$folder"/*; do
    name=${input##*/}
    set -- "$@" -map 0:a -c:a pcm_s16le
    [ -n "$kbps" ] && set -- "$@" -b:a "${kbps}k"
    set -- "$@" -f wav -y "$folder/${name%.*}-Normalized.$extension"
done
exec "$tools/ffmpeg" "$@"
