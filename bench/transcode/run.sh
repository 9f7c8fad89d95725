#!/bin/sh
# Times vhook-transcode with the module against the ffmpeg command line with
# its nearest built-in filters, on one generated 1280x720 clip. Both decode the
# same input and write rawvideo to /dev/null; ffmpeg filters on one thread
# (-filter_threads 1), as the hooks run on one thread. The runs alternate, and
# each ratio is the summed time of vhook-transcode over that of ffmpeg.
#
#   bench/transcode/run.sh [BUILD_DIR] [ROUNDS]    (default build/release, 5)
set -eu

BUILD=${1:-build/release}
ROUNDS=${2:-5}
HOST=$BUILD/src/vhook-transcode/vhook-transcode
MODULE=$BUILD/src/vhook/specialeffect/module/videoeffect.so
TARGET=1.1

for f in "$HOST" "$MODULE"; do
    if [ ! -f "$f" ]; then
        echo "bench-transcode: $f is missing; build first (make release)" >&2
        exit 1
    fi
done
command -v ffmpeg >/dev/null || { echo "bench-transcode: ffmpeg is not installed" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/bench-transcode-XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM
CLIP=$WORK/clip.mp4

echo "bench-transcode: generating a 1280x720, 25 fps, 10 s H.264 clip"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25:duration=10 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p "$CLIP"

now_ns() { date +%s%N; }

# run_pair LABEL HOOK_WORDS FILTER: HOOK_WORDS empty means no hook, FILTER
# empty means no filter.
run_pair() {
    label=$1 words=$2 filter=$3
    host_ns=0 ffmpeg_ns=0 i=0
    while [ "$i" -lt "$ROUNDS" ]; do
        t0=$(now_ns)
        if [ -n "$filter" ]; then
            ffmpeg -nostdin -v error -y -filter_threads 1 -i "$CLIP" -vf "$filter" \
                -c:v rawvideo -f rawvideo /dev/null
        else
            ffmpeg -nostdin -v error -y -filter_threads 1 -i "$CLIP" \
                -c:v rawvideo -f rawvideo /dev/null
        fi
        t1=$(now_ns)
        if [ -n "$words" ]; then
            "$HOST" -nostats -loglevel error -y -i "$CLIP" -vhook "$MODULE $words" \
                -c:v rawvideo -f rawvideo /dev/null 2>"$WORK/host.err" \
                || { cat "$WORK/host.err" >&2; exit 1; }
        else
            "$HOST" -nostats -loglevel error -y -i "$CLIP" \
                -c:v rawvideo -f rawvideo /dev/null
        fi
        t2=$(now_ns)
        ffmpeg_ns=$((ffmpeg_ns + t1 - t0))
        host_ns=$((host_ns + t2 - t1))
        i=$((i + 1))
    done
    awk -v l="$label" -v h="$host_ns" -v f="$ffmpeg_ns" -v n="$ROUNDS" -v t="$TARGET" 'BEGIN {
        r = h / f
        printf "%-44s %5.3fx  (vhook-transcode %.3f s, ffmpeg %.3f s per run; target <= %.1fx%s)\n",
            l, r, h / n / 1e9, f / n / 1e9, t, r <= t ? "" : ", MISSED"
    }'
}

echo "bench-transcode: $ROUNDS alternating rounds each; ratio = vhook-transcode / ffmpeg"
run_pair "invert (5) vs bgr24,negate,yuv420p" "-effectcount 1 -effectarray 5" \
    "format=bgr24,negate,format=yuv420p"
run_pair "horizontal mirror (13) vs bgr24,hflip,yuv420p" "-effectcount 1 -effectarray 13" \
    "format=bgr24,hflip,format=yuv420p"
run_pair "colour adjustment vs eq" "-brightness 10 -contrast 20 -saturation 20" \
    "eq=brightness=0.078:contrast=1.4:saturation=1.4"
run_pair "no hook vs no filter" "" ""
