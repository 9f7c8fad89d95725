#!/bin/sh
# Times vhook-transcode with the module against the ffmpeg command line with
# its nearest built-in filters, on one generated 1280x720 clip. Both decode the
# same input and write rawvideo to /dev/null; ffmpeg filters on one thread
# (-filter_threads 1), as each hook runs on one thread. The runs alternate, and
# each ratio is the summed time of vhook-transcode over that of ffmpeg.
#
# Then, on generated 1920x1080 clips:
# - a chain of three hooks against the slowest of them alone (each hook runs
#   on a thread of its own, so the chain should cost little more), and the
#   same effects in one hook;
# - oil painting, whose rand() draws keep it on one core, on a 20 s clip to
#   libx264: with -hook_threads 8 against without, beside ffmpeg with the
#   frei0r plugin.
#
#   bench/transcode/run.sh [BUILD_DIR] [ROUNDS]    (default build/release, 5)
set -eu

BUILD=${1:-build/release}
ROUNDS=${2:-5}
HOST=$BUILD/src/vhook-transcode/vhook-transcode
MODULE=$BUILD/src/vhook/specialeffect/module/videoeffect.so
FREI0R=$BUILD/frei0r-1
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

# seconds TIME_NS: nanoseconds as seconds.
seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }

# host_ns INPUT ARGS...: the time of one vhook-transcode run, in nanoseconds.
host_ns() {
    input=$1
    shift
    t0=$(now_ns)
    "$HOST" -nostats -loglevel error -y -i "$input" "$@" 2>"$WORK/host.err" \
        || { cat "$WORK/host.err" >&2; exit 1; }
    t1=$(now_ns)
    echo $((t1 - t0))
}

CLIP1080=$WORK/clip1080.mp4
echo "bench-transcode: generating a 1920x1080, 25 fps, 10 s H.264 clip"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=10 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p "$CLIP1080"

# The chain: invert, horizontal mirror and a colour change, each a hook. These
# runs use several cores at once, so on a shared machine they are the first to
# lose time to other work: each figure is the best of its rounds.
INVERT="-effectcount 1 -effectarray 5"
MIRROR="-effectcount 1 -effectarray 13"
COLOUR="-brightness 10 -contrast 20 -saturation 20"
ONE_HOOK="-effectcount 2 -effectarray 5,13 -brightness 10 -contrast 20 -saturation 20"
RAW="-c:v rawvideo -f rawvideo /dev/null"

# best CURRENT NEW: the smaller, CURRENT 0 standing for none yet.
best() { if [ "$1" -eq 0 ] || [ "$2" -lt "$1" ]; then echo "$2"; else echo "$1"; fi; }

none=0 invert=0 mirror=0 colour=0 chain=0 one=0 i=0
while [ "$i" -lt "$ROUNDS" ]; do
    none=$(best "$none" "$(host_ns "$CLIP1080" $RAW)")
    invert=$(best "$invert" "$(host_ns "$CLIP1080" -vhook "$MODULE $INVERT" $RAW)")
    mirror=$(best "$mirror" "$(host_ns "$CLIP1080" -vhook "$MODULE $MIRROR" $RAW)")
    colour=$(best "$colour" "$(host_ns "$CLIP1080" -vhook "$MODULE $COLOUR" $RAW)")
    chain=$(best "$chain" "$(host_ns "$CLIP1080" -vhook "$MODULE $INVERT" -vhook "$MODULE $MIRROR" \
        -vhook "$MODULE $COLOUR" $RAW)")
    one=$(best "$one" "$(host_ns "$CLIP1080" -vhook "$MODULE $ONE_HOOK" $RAW)")
    i=$((i + 1))
done
echo "bench-transcode: 3-hook chain at 1920x1080 (250 frames, best of $ROUNDS rounds; ms per frame, net = less the run without hooks)"
awk -v none="$none" -v inv="$invert" -v mir="$mirror" -v col="$colour" \
    -v chain="$chain" -v one="$one" 'BEGIN {
    f = 250 * 1e6
    slow = inv; name = "invert"
    if (mir > slow) { slow = mir; name = "mirror" }
    if (col > slow) { slow = col; name = "colour" }
    printf "  no hook %.2f; invert %.2f, mirror %.2f, colour %.2f (net %.2f, %.2f, %.2f)\n",
        none / f, inv / f, mir / f, col / f, (inv - none) / f, (mir - none) / f, (col - none) / f
    printf "  the three as one hook %.2f (net %.2f)\n", one / f, (one - none) / f
    r = chain / slow
    printf "%-44s %5.3fx  (chain %.2f ms, %s alone %.2f ms per frame; net %.2f against %.2f; target <= 1.2x%s)\n",
        "3-hook chain vs its slowest hook", r, chain / f, name, slow / f, (chain - none) / f,
        (slow - none) / f, r <= 1.2 ? "" : ", MISSED"
}'

CLIP20=$WORK/clip20.mp4
echo "bench-transcode: generating a 1920x1080, 25 fps, 20 s H.264 clip"
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=20 \
    -c:v libx264 -preset veryfast -pix_fmt yuv420p "$CLIP20"
OIL="-effectcount 1 -effectarray 2"
X264="-c:v libx264 -crf 20 -f nut /dev/null"
echo "bench-transcode: oil painting (2) on the 20 s clip to libx264, best of 2 runs"
plain=0 single=0 threaded=0 i=0
while [ "$i" -lt 2 ]; do
    plain=$(best "$plain" "$(host_ns "$CLIP20" $X264)")
    single=$(best "$single" "$(host_ns "$CLIP20" -vhook "$MODULE $OIL" $X264)")
    threaded=$(best "$threaded" "$(host_ns "$CLIP20" -hook_threads 8 -vhook "$MODULE $OIL" $X264)")
    i=$((i + 1))
done
frei0r=none
if [ -f "$FREI0R/specialeffect.so" ]; then
    t0=$(now_ns)
    FREI0R_PATH=$FREI0R ffmpeg -nostdin -v error -y -i "$CLIP20" -vf frei0r=specialeffect:2 \
        -c:v libx264 -crf 20 -f nut /dev/null
    t1=$(now_ns)
    frei0r="$(seconds $((t1 - t0))) s"
fi
echo "  no hook $(seconds "$plain") s; oil painting $(seconds "$single") s;" \
    "with -hook_threads 8 $(seconds "$threaded") s; ffmpeg -vf frei0r=specialeffect:2 (one run) $frei0r"
awk -v s="$single" -v t="$threaded" -v p="$plain" -v cores="$(nproc)" 'BEGIN {
    r = s / t
    printf "%-44s %5.2fx  (target >= 5x on 8 or more cores%s)\n", "oil painting, -hook_threads 8 vs one copy", r,
        cores < 8 ? "; this machine has " cores : (r >= 5 ? "" : ", MISSED")
    # One copy can be at most as slow as the encoder is fast: how near the
    # threaded run comes to the run without a hook tells what is left.
    printf "%-44s %5.2fx  (1.00x: the encoder alone sets the pace)\n", "oil painting, -hook_threads 8 vs no hook", t / p
}'
