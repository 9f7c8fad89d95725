#!/bin/sh
# Runs vhook-transcode over a long video in parts, on this machine's cores or
# on other hosts, and joins the results:
#
#   split-process-join.sh [-l SECONDS] [-j JOBS] [-S LOGINS] [-y] INPUT OUTPUT [OPTION...]
#
# 1. ffmpeg's segment muxer copies INPUT's video and audio into parts, each
#    cut at the first keyframe from every SECONDS (default 60) on, keeping
#    INPUT's timestamps: DIR/part0000.mp4, DIR/part0001.mp4, ... from an MP4
#    or MOV input, which keep them exactly (but for the last part where this
#    FFmpeg reads the end trimming of the audio's last packet from the input
#    and not from that part: DIR/partNNNN.mkv); else DIR/part0000.mkv, ...
#    (Matroska, which holds any codec and keeps them to the millisecond).
# 2. GNU parallel runs, for each part,
#        vhook-transcode -copyts -i DIR/part0000.mp4 OPTION... DIR/part0000-done.EXT
#    (EXT: OUTPUT's), JOBS at a time (default: one per core), also on the
#    hosts of LOGINS (parallel's --sshlogin, e.g. '8/alice@big,:' for 8 jobs
#    on big and as many as there are cores here), which are sent the part
#    and send back the result. With -copyts every part sees the times t it
#    has in INPUT, so that -hook_area, -hook_keys and -hook_enable act as in
#    one run over the whole file; n counts the frames of the part.
# 3. ffmpeg's concat demuxer joins the results into OUTPUT, video and audio
#    copied, each part at the place it had in INPUT.
#
# The steps also run one by one, e.g. the second as a job array of a batch
# system, one task per part (README.md shows it for Slurm):
#
#   split-process-join.sh split [-l SECONDS] INPUT DIR
#   split-process-join.sh join [-y] OUTPUT PART...
#
# An existing OUTPUT is left alone unless -y is given.
# DIR is a new folder in the current one (.split-process-join.XXXXXX),
# removed at the end unless a step fails. VHOOK_TRANSCODE names the program
# (default: vhook-transcode on PATH). Other hosts need it, and the modules
# and files that OPTION names, at the same paths; a part goes to the same
# folder under their home folder, and is removed there once its result is
# back.
set -eu

prog=$(basename "$0")

die() {
    echo "$prog: $*" >&2
    exit 1
}

need() {
    for tool; do
        package=$tool
        [ "$tool" = ffprobe ] && package=ffmpeg
        command -v "$tool" >/dev/null 2>&1 || die "$tool is not installed (sudo apt-get install $package)"
    done
}

# split INPUT DIR SECONDS: DIR/part0000.mp4 or .mkv, ... Negative timestamps (audio
# that starts before the video) are kept as they are, so that every part has
# INPUT's times. An MP4 part places each track by an edit list in the
# movie's time scale, milliseconds by default: 35280000 a second counts every
# frame and sample of the usual rates (24, 25, 30, 60 and their 1000/1001
# rates, 44.1 and 48 kHz, MPEG-TS's 90 kHz) in whole units.
split_input() {
    need ffmpeg ffprobe
    [ -e "$1" ] || die "no input '$1'"
    mkdir -p "$2"
    case $(ffprobe -v error -show_entries format=format_name -of csv=p=0 "$1") in
    *mp4* | *mov*) set -- "$@" mp4 mp4 -segment_format_options movie_timescale=35280000 ;;
    *) set -- "$@" matroska mkv ;;
    esac
    split_in=$1 split_dir=$2 split_seconds=$3 split_format=$4 split_ext=$5
    shift 5
    split_segments "$split_in" "$split_dir" "$split_seconds" "$split_format" "$split_ext" "$@"
    [ "$split_ext" = mp4 ] || return 0
    # The samples that the input's last audio packet leaves out (its end
    # trimming) go with the packet as side data, which a copy of the packet
    # keeps. Some FFmpeg versions' MP4 demuxers give it only for a track
    # whose edit list is one edit, not for a later part's, which starts with
    # an empty edit (the time before it in INPUT): then the last part is
    # Matroska, which stores the trimming with the packet, cut as the MP4
    # parts are (the same split, once more).
    for last_part in "$split_dir"/part????.mp4; do :; done
    [ "$(last_audio_side_data "$split_in")" = "$(last_audio_side_data "$last_part")" ] && return 0
    mkdir "$split_dir/mkv"
    split_segments "$split_in" "$split_dir/mkv" "$split_seconds" matroska mkv
    for last_mkv in "$split_dir"/mkv/part????.mkv; do :; done
    [ "$(basename "$last_mkv" .mkv)" = "$(basename "$last_part" .mp4)" ] ||
        die "cannot split '$split_in' the same way twice"
    mv "$last_mkv" "$split_dir/"
    rm -rf "$last_part" "$split_dir/mkv"
}

# split_segments INPUT DIR SECONDS FORMAT EXT [OPTION...]: the segment muxer's
# parts, DIR/part0000.EXT, ...
split_segments() {
    seg_in=$1 seg_dir=$2 seg_seconds=$3 seg_format=$4 seg_ext=$5
    shift 5
    ffmpeg -nostdin -hide_banner -loglevel error -copyts -i "$seg_in" -map 0:v:0 -map '0:a?' \
        -c copy -f segment -segment_time "$seg_seconds" -segment_format "$seg_format" "$@" \
        -avoid_negative_ts disabled "$seg_dir/part%04d.$seg_ext" ||
        die "cannot split '$seg_in'"
}

# The side data of a file's last audio packet, as ffmpeg's framemd5 prints
# it (empty without audio or side data).
last_audio_side_data() {
    ffmpeg -nostdin -hide_banner -loglevel error -i "$1" -map '0:a:0?' -c copy -f framemd5 - 2>/dev/null |
        awk -F, '!/^#/ { s = "" ; for (i = 7; i <= NF; i++) s = s "," $i } END { print s }'
}

# The times of one part, in seconds: its start (of all its streams), the
# start of its video and the end of its video's last frame.
part_times() {
    start=$(ffprobe -v error -show_entries format=start_time -of csv=p=0 "$1")
    ffprobe -v error -select_streams v:0 \
        -show_entries stream=r_frame_rate:packet=pts_time,duration_time -of csv=p=0 "$1" |
        awk -F, -v start="$start" -v part="$1" '
            NF == 1 { split($1, r, "/"); if (r[1] > 0) frame = r[2] / r[1]; next }
            $1 == "N/A" { next }
            {
                d = $2 == "N/A" ? -1 : $2
                if (first == "" || $1 < first) first = $1
                if (last == "" || $1 > last) { last = $1; last_d = d }
            }
            END {
                if (first == "") { print part ": no video" > "/dev/stderr"; exit 1 }
                if (last_d < 0) last_d = frame
                printf "%.6f %.6f %.6f\n", start, first, last + last_d
            }'
}

# join OUTPUT OVERWRITE PART...: the concat demuxer starts each part (its
# first packet of any stream) where the length given for the one before
# ends. That length is the distance from the part's start to the next one's,
# as they lay in INPUT: the part's video from its first frame to the end of
# its last, less how far the next part's start lies before its video (audio
# cut with it that comes first), plus the same of this part. Each figure
# comes from one part alone, and so holds where a muxer moved all of a
# part's timestamps (to make them non-negative).
join_parts() {
    need ffmpeg ffprobe
    output=$1
    overwrite=$2
    shift 2
    [ $# -gt 0 ] || die "join: no parts given"
    list=$(mktemp "${TMPDIR:-/tmp}/join.XXXXXX")
    tab=$(printf '\t')
    for part; do
        [ -f "$part" ] || die "join: no part '$part'"
        times=$(part_times "$part") || die "join: cannot read '$part'"
        printf '%s\t%s\n' "$(cd "$(dirname "$part")" && pwd)/$(basename "$part")" "$times"
    done >"$list.times"
    awk -F"$tab" '
        { path[NR] = $1; split($2, t, " "); lead[NR] = t[2] - t[1]; length_[NR] = t[3] - t[2] }
        END {
            for (i = 1; i <= NR; i++) {
                gsub(/\047/, "\047\\\047\047", path[i])
                printf "file \047%s\047\n", path[i]
                if (i < NR)
                    printf "duration %.6f\n", length_[i] - lead[i + 1] + lead[i]
            }
        }' "$list.times" >"$list"
    rm -f "$list.times"
    ffmpeg -nostdin -hide_banner -loglevel error "$overwrite" -f concat -safe 0 -i "$list" \
        -map 0 -c copy "$output" || {
        rm -f "$list"
        die "cannot join the parts into '$output'"
    }
    rm -f "$list"
}

usage() {
    sed -n '2,/^set -eu/p' "$0" | sed -e '/^set -eu/d' -e 's/^# \{0,1\}//' >&2
    exit 2
}

seconds=60
jobs=
logins=
overwrite=-n
case "${1:-}" in
split)
    shift
    [ "${1:-}" = -l ] && { seconds=$2; shift 2; }
    [ $# -eq 2 ] || usage
    split_input "$1" "$2" "$seconds"
    exit 0
    ;;
join)
    shift
    [ "${1:-}" = -y ] && { overwrite=-y; shift; }
    [ $# -ge 2 ] || usage
    out=$1
    shift
    join_parts "$out" "$overwrite" "$@"
    exit 0
    ;;
esac

while getopts l:j:S:yh opt; do
    case $opt in
    l) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    S) logins=$OPTARG ;;
    y) overwrite=-y ;;
    *) usage ;;
    esac
done
shift $((OPTIND - 1))
[ $# -ge 2 ] || usage
input=$1
output=$2
shift 2
need ffmpeg ffprobe parallel
transcode=${VHOOK_TRANSCODE:-vhook-transcode}
command -v "$transcode" >/dev/null 2>&1 || die "cannot find $transcode (set VHOOK_TRANSCODE)"
[ "$overwrite" = -y ] || [ ! -e "$output" ] || die "'$output' exists (-y overwrites it)"
case $output in
*.*) ext=${output##*.} ;;
*) die "the output '$output' needs an extension that names its format" ;;
esac

# A relative folder: the parts' names travel as they are to the other hosts
# and back (--trc), and the options' relative paths still hold here.
work=$(mktemp -d .split-process-join.XXXXXX)
split_input "$input" "$work" "$seconds"
# -q passes every option as one word.
parallel -q ${jobs:+-j "$jobs"} ${logins:+--sshlogin "$logins" --trc "{.}-done.$ext"} \
    --halt now,fail=1 "$transcode" -nostats -loglevel warning -copyts -i '{}' "$@" \
    -y "{.}-done.$ext" ::: "$work"/part????.* ||
    die "a part failed (its messages are above); the parts are in $work"
# shellcheck disable=SC2046 # the folder's and the parts' names have no spaces
set -- $(ls "$work"/part*-done."$ext")
join_parts "$output" "$overwrite" "$@"
rm -rf "$work"
[ $# -eq 1 ] && parts="1 part" || parts="$# parts"
echo "$prog: $parts processed and joined into $output" >&2
