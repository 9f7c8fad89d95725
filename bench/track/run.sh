#!/bin/sh
# Measures trackers on clips where the truth is known: a face from
# astronaut.png (Debian's python3-skimage pictures) moving over coffee.png
# along a known path, 1280x720 and 1920x1080, with each disturbance alone
# and all together. On each clip, from the same start box (the first frame's
# true box):
#   - our tracker, through vhook-track, for each of its algorithms;
#   - OpenCV's trackers run directly on one thread (track-bench opencv), the
#     algorithms our tracker builds on;
#   - MLT's opencv.tracker in melt, its default algorithm (KCF) and the best
#     of the others on that clip;
#   - ffmpeg's find_rect, given the start box's patch as its object.
# It prints the mean IoU with the true box, the share of frames where at
# least 95 % of the true box (what of it the frame shows) lies inside the
# window - the tracked box grown on each side by a pad of 10 % of the start
# box's longer side, as -hook_pad would - and the smallest pad with which
# 99 % of the frames would be covered, frames per second of the tracking
# alone on one core, then the goals for each of our trackers, MET or MISSED.
#
#   bench/track/run.sh [BUILD_DIR] [ROUNDS]     (default build/release, 3)
#
# Speed: frames per second of processor time, every program pinned to one
# core (taskset -c $CORE, default the last one), the median of ROUNDS runs.
# OpenCV's trackers (track-bench) and vhook-track (-benchmark) time their
# own tracking thread; melt is timed with the filter and without it, ffmpeg
# with find_rect and decoding alone (user and system time of the process),
# and the difference is the tracking's. Environment:
# CLIPS="name ..." picks clips, MELT_ALGOS, OPENCV_ALGOS and OUR_TRACKERS the
# algorithms, CORE the core, CLIP_JOBS=N measures N clips at a time on N
# cores (CORE and the ones below it).
set -eu

BUILD=${1:-build/release}
ROUNDS=${2:-3}
CLIP_SECONDS=${CLIP_SECONDS:-6}
CORE=${CORE:-$(($(nproc) - 1))}
# By default half the cores, at most 8, so that a run takes minutes, not an
# hour; CLIP_JOBS=1 gives the quietest figures.
jobs=$(($(nproc) / 2))
[ "$jobs" -le 8 ] || jobs=8
[ "$jobs" -ge 1 ] || jobs=1
CLIP_JOBS=${CLIP_JOBS:-$jobs}
BENCH=$BUILD/bench/track/track-bench
OPENCV_ALGOS=${OPENCV_ALGOS:-KCF CSRT MIL MEDIANFLOW MOSSE MEDIANFLOW@2}
MELT_ALGOS=${MELT_ALGOS:-KCF CSRT MIL MEDIANFLOW MOSSE}
ALL_CLIPS="all-720 all-1080 scale brightness blur noise occlusion leave"
CLIPS=${CLIPS:-$ALL_CLIPS}

say() { echo "bench-track: $*" >&2; }

[ -x "$BENCH" ] || {
    say "$BENCH is missing: it needs OpenCV's tracking module (libopencv-contrib-dev); build with make release"
    exit 1
}
for tool in ffmpeg ffprobe taskset; do
    command -v $tool >/dev/null || { say "$tool is not installed"; exit 1; }
done
MELT_OPENCV=0
command -v melt >/dev/null && MELT_OPENCV=$(melt -query filters 2>/dev/null | grep -c 'opencv.tracker' || true)
[ "$MELT_OPENCV" -gt 0 ] || say "no melt with opencv.tracker (Debian's melt and libmlt7): no melt rows"

# Our programs, where this tree has them.
find_program() { find "$BUILD/src" -name "$1" -type f -perm -u+x 2>/dev/null | head -n 1; }
TRACK=$(find_program vhook-track)
MAKE_CLIP=$(find_program make-track-clip)

[ -n "$MAKE_CLIP" ] || { say "make-track-clip is not built in $BUILD (make release)"; exit 1; }
PHOTOS=$BUILD/bench-track/photos
sh "$(dirname "$0")/../../scripts/track-photos.sh" "$PHOTOS"

WORK=$(mktemp -d "${TMPDIR:-/tmp}/bench-track-XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
pinned() { taskset -c "$CORE" "$@"; }

# seconds_of COMMAND...: the median processor time (user and system) of
# ROUNDS runs of COMMAND pinned to the core, in seconds.
seconds_of() {
    i=0
    while [ "$i" -lt "$ROUNDS" ]; do
        /usr/bin/time -f '%U %S' -o "$WORK/time.$CORE" taskset -c "$CORE" "$@" >/dev/null 2>&1
        awk '{ print $1 + $2 }' "$WORK/time.$CORE"
        i=$((i + 1))
    done | median
}

# fps_without FRAMES WITH WITHOUT: frames per second of the difference.
fps_without() {
    awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { d = a - b; if (d <= 0) print "-"; else printf "%.1f", n / d }'
}

clip_size() {
    case $1 in
    *-1080) echo "1920 1080" ;;
    *) echo "1280 720" ;;
    esac
}
clip_disturbances() {
    case $1 in
    all-*) echo "scale, brightness, blur, noise, occlusion" ;;
    leave) echo "all, leaving the frame" ;;
    *) echo "$1 alone" ;;
    esac
}

# The options of make-track-clip for a clip: all disturbances, one alone,
# or the patch leaving the frame and coming back (with all of them).
clip_options() {
    case $1 in
    all-*) ;;
    leave) echo -leave ;;
    *) for d in scale brightness blur noise occlusion; do [ "$d" = "$1" ] || echo "-no-$d"; done ;;
    esac
}

# make_clip NAME: writes $WORK/NAME.mkv and its truth $WORK/NAME.truth.
make_clip() {
    set -- "$1" $(clip_size "$1")
    "$MAKE_CLIP" -photos "$PHOTOS" -s "$2x$3" -t "$CLIP_SECONDS" $(clip_options "$1") \
        -truth "$WORK/$1.truth" "$WORK/$1.mkv"
}

# Each clip's rows: clip kind name iou cover fps, one line per tracker.
row() { # CLIP KIND NAME IOU COVER PAD99 FPS
    echo "$*" >>"$ROWS"
    pad99=$6
    [ "$pad99" != -1 ] || pad99=-
    printf '  %-38s %8s %9s %8s %10s\n' "$3" "$4" "$5 %" "$pad99" "$7"
}

# score TRUTH TRACK [W H]: "IOU COVER FRAMES PAD99"
score() {
    t=$1 k=$2
    shift 2
    "$BENCH" score "$t" "$k" "$WIDTH" "$HEIGHT" "$PAD" "$@"
}

run_opencv() { # CLIP ALGO
    out=$WORK/$1.opencv-$2
    fps=$(for r in $(seq "$ROUNDS"); do pinned "$BENCH" opencv "$2" "$WORK/$1.mkv" $BOX "$out"; done | median)
    set -- "$1" "$2" $(score "$WORK/$1.truth" "$out")
    row "$1" ours "OpenCV $2 (direct)" "$3" "$4" "$6" "$fps"
}

run_ours() { # CLIP NAME
    out=$WORK/$1.ours-$2
    box=$(echo $BOX | tr ' ' ':')
    "$TRACK" -i "$WORK/$1.mkv" -box "$box" -tracker "$2" >"$out" 2>/dev/null || {
        say "vhook-track -tracker $2 failed on $1"
        return
    }
    fps=$(for r in $(seq "$ROUNDS"); do
        pinned "$TRACK" -benchmark -i "$WORK/$1.mkv" -box "$box" -tracker "$2" 2>&1 >/dev/null |
            sed -n 's/.*tracking: .*(\([0-9.]*\) fps).*/\1/p'
    done | median)
    set -- "$1" "$2" $(score "$WORK/$1.truth" "$out" $BOX_W $BOX_H)
    label="vhook-track $2"
    [ "$2" != "$OUR_DEFAULT" ] || label="$label (default)"
    row "$1" ours "$label" "$3" "$4" "$6" "$fps"
}

melt_track() { # CLIP ALGO OUT.mlt
    melt -silent -profile "$PROFILE" "$WORK/$1.mkv" -attach-track opencv.tracker \
        rect="$BOX" algo="$2" steps=1 -consumer xml:"$3" all=1 real_time=-1 >/dev/null 2>&1
}

# The results property of the filter: "N~=X Y W H 0;..." by frame number.
melt_boxes() { # MLT FPS
    sed -n 's/.*name="results">\([^<]*\)<.*/\1/p' "$1" | tr ';' '\n' |
        awk -v fps="$2" -F'[~=]+' 'NF >= 2 { split($2, b, " "); print $1 / fps, b[1], b[2], b[3], b[4] }'
}

run_melt() { # CLIP
    [ "$MELT_OPENCV" -gt 0 ] || return 0
    best="" best_cover=-1 best_iou=-1
    for algo in $MELT_ALGOS; do
        melt_track "$1" "$algo" "$WORK/$1.melt-$algo.mlt"
        melt_boxes "$WORK/$1.melt-$algo.mlt" 25 >"$WORK/$1.melt-$algo"
        set -- "$1" $(score "$WORK/$1.truth" "$WORK/$1.melt-$algo")
        echo "$algo $2 $3 $5" >>"$WORK/$1.melt-scores"
        if awk -v c="$3" -v i="$2" -v bc="$best_cover" -v bi="$best_iou" \
            'BEGIN { exit !(c > bc || (c == bc && i > bi)) }'; then
            best=$algo best_cover=$3 best_iou=$2
        fi
        set -- "$1"
    done
    without=$(seconds_of melt -silent -profile "$PROFILE" "$WORK/$1.mkv" \
        -consumer xml:"$WORK/$1.plain.mlt" all=1 real_time=-1)
    for algo in KCF $best; do
        label="melt opencv.tracker $algo (default)"
        [ "$algo" = KCF ] || label="melt opencv.tracker $algo (best)"
        with=$(seconds_of melt -silent -profile "$PROFILE" "$WORK/$1.mkv" -attach-track opencv.tracker \
            rect="$BOX" algo="$algo" steps=1 -consumer xml:"$WORK/$1.timed.mlt" all=1 real_time=-1)
        set -- "$1" $(awk -v a="$algo" '$1 == a { print $2, $3, $4 }' "$WORK/$1.melt-scores")
        row "$1" peer "$label" "$2" "$3" "$4" "$(fps_without "$FRAMES" "$with" "$without")"
        set -- "$1"
        [ "$best" != KCF ] || break
    done
}

# The best a window of the start box's fixed size can do: centred on the
# true box on every frame. Where the object grows by more than the pad,
# even this window leaves part of it out.
run_bound() { # CLIP
    awk -v w="$BOX_W" -v h="$BOX_H" '!/^#/ { printf "%s %d %d\n", $1, int($2 + $4 / 2 - w / 2 + 0.5), int($3 + $5 / 2 - h / 2 + 0.5) }' \
        "$WORK/$1.truth" >"$WORK/$1.bound"
    set -- "$1" $(score "$WORK/$1.truth" "$WORK/$1.bound" "$BOX_W" "$BOX_H")
    row "$1" bound "fixed-size window on the truth" "$2" "$3" "$5" "-"
}

run_find_rect() { # CLIP
    ffmpeg -nostdin -v error -y -i "$WORK/$1.mkv" -vf "crop=$BOX_W:$BOX_H:$BOX_X:$BOX_Y,format=gray" \
        -frames:v 1 "$WORK/$1.pgm"
    filter="find_rect=object=$WORK/$1.pgm,metadata=print:file=$WORK/$1.find_rect.txt"
    with=$(seconds_of ffmpeg -nostdin -v error -threads 1 -filter_threads 1 \
        -i "$WORK/$1.mkv" -vf "$filter" -f null -)
    # Frames where it finds nothing carry no rectangle: the last one holds.
    awk -F'[=: ]+' '/^frame:/ { t = $6 } /rect.w=/ { w = $2 } /rect.h=/ { h = $2 }
        /rect.x=/ { x = $2 } /rect.y=/ { print t, x, $2, w, h }' "$WORK/$1.find_rect.txt" \
        >"$WORK/$1.find_rect"
    set -- "$1" $(score "$WORK/$1.truth" "$WORK/$1.find_rect")
    row "$1" peer "ffmpeg find_rect" "$2" "$3" "$5" "$(fps_without "$FRAMES" "$with" "$DECODE")"
}

echo "bench-track: on core $CORE, $ROUNDS rounds per time, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "bench-track: clips of $CLIP_SECONDS s at 25 fps by make-track-clip, pictures from $PHOTOS"
echo "bench-track: cover95 counts the frames where the tracked box grown by the pad holds >= 95 % of"
echo "bench-track: the true box; vhook-track's boxes keep the start box's size, the others follow the"
echo "bench-track: size they track. pad99: the smallest pad with which 99 % of the frames would be"
echo "bench-track: covered (- none). NAME@2: OpenCV's NAME on frames shrunk 2 times."
[ -n "$TRACK" ] || say "vhook-track is not built here: our tracker is measured through OpenCV directly only"
OUR_TRACKERS=${OUR_TRACKERS:-}
if [ -n "$TRACK" ] && [ -z "$OUR_TRACKERS" ]; then
    OUR_TRACKERS=$("$TRACK" -h 2>&1 | sed -n 's/.*trackers: *\([^(]*\).*/\1/p' | head -n 1 | tr ',' ' ')
fi
OUR_DEFAULT=$("$TRACK" -h 2>&1 | sed -n 's/.*(default \([a-z0-9]*\)).*/\1/p' | head -n 1)

bench_clip() { # CLIP CORE
    clip=$1 CORE=$2
    ROWS=$WORK/$clip.rows
    : >"$ROWS"
    make_clip "$clip"
    set -- $(clip_size "$clip")
    WIDTH=$1 HEIGHT=$2
    PROFILE=atsc_${HEIGHT}p_25
    BOX=$(awk '!/^#/ { print $2, $3, $4, $5; exit }' "$WORK/$clip.truth")
    set -- $BOX
    BOX_X=$1 BOX_Y=$2 BOX_W=$3 BOX_H=$4
    # 10 % of the longer side, rounded up: every side grows by 10 % at least.
    PAD=$(awk -v w="$BOX_W" -v h="$BOX_H" 'BEGIN { m = w > h ? w : h; p = int(m / 10); print p < m / 10 ? p + 1 : p }')
    FRAMES=$(grep -vc '^#' "$WORK/$clip.truth")
    DECODE=$(seconds_of ffmpeg -nostdin -v error -threads 1 -i "$WORK/$clip.mkv" -f null -)
    echo
    echo "== $clip: ${WIDTH}x$HEIGHT, $(clip_disturbances "$clip"), $FRAMES frames," \
        "start box $BOX_X:$BOX_Y:${BOX_W}x$BOX_H, pad $PAD, core $CORE"
    printf '  %-38s %8s %9s %8s %10s\n' tracker "mean IoU" "cover95" "pad99" "fps"
    run_bound "$clip"
    for name in $OUR_TRACKERS; do run_ours "$clip" "$name"; done
    for algo in $OPENCV_ALGOS; do run_opencv "$clip" "$algo"; done
    run_melt "$clip"
    run_find_rect "$clip"
}

# CLIP_JOBS lanes, each on a core of its own (CORE, CORE - 1, ...), each
# measuring its share of the clips one after the other.
lane=0
while [ "$lane" -lt "$CLIP_JOBS" ]; do
    k=0
    for clip in $CLIPS; do
        [ $((k % CLIP_JOBS)) -ne "$lane" ] || bench_clip "$clip" $((CORE - lane)) >"$WORK/$clip.out" 2>&1
        k=$((k + 1))
    done &
    lane=$((lane + 1))
done
wait
for clip in $CLIPS; do cat "$WORK/$clip.out" 2>/dev/null || say "$clip: no figures"; done
cat "$WORK"/*.rows >"$WORK/rows"

# The goals, for each of our trackers: covers >= 95 % of the true box on
# >= 99 % of the frames on every clip; at least the best peer's cover share
# on every clip; >= 25 fps on the 1080p clip.
echo
echo "== goals (pad 10 % of the box's longer side; cover >= 99 % of frames, >= the best peer's, 1080p >= 25 fps)"
awk '
    $2 == "bound" { next }
    $2 == "peer" { if (!($1 in best) || $(NF - 2) > best[$1]) best[$1] = $(NF - 2); next }
    { name = $3; for (i = 4; i <= NF - 4; i++) name = name " " $i
      n[name]++; clip[name, n[name]] = $1; cover[name, n[name]] = $(NF - 2); fps[name, n[name]] = $NF }
    END {
        for (name in n) {
            worst = 101; lost = ""; fast = "-"
            for (k = 1; k <= n[name]; k++) {
                c = clip[name, k]
                if (cover[name, k] < worst) { worst = cover[name, k]; worst_clip = c }
                if ((c in best) && cover[name, k] < best[c]) lost = lost " " c
                if (c ~ /1080/) fast = fps[name, k]
            }
            printf "  %s\n", name
            printf "    cover >= 99 %%: %-6s (worst %.1f %% on %s)\n", (worst >= 99 ? "MET" : "MISSED"), worst, worst_clip
            printf "    >= best peer:  %-6s%s\n", (lost == "" ? "MET" : "MISSED"), (lost == "" ? "" : " (behind on" lost ")")
            printf "    1080p >= 25 fps: %-6s (%s fps)\n", ((fast != "-" && fast + 0 >= 25) ? "MET" : "MISSED"), fast
        }
    }' "$WORK/rows"
