#!/bin/sh
# Cost of the specialeffect frei0r plugin per 1280x720 frame inside Debian's
# ffmpeg, measured in the same run as the stock frei0r plugins (Debian's
# frei0r-plugins) that do the nearest job:
#
#   invert 5               invert0r
#   gray 1                 bw0r
#   wood carving 4         threshold0r   (a threshold of the brightness)
#   horizontal mirror 13   flippo, X axis
#   vertical mirror 14     flippo, Y axis
#   mosaic 12              pixeliz0r
#   line drawing 3         sobel         (an edge filter)
#   embossment 6           emboss
#
# Each of these must stay within 1.2 times its peer. The random effects (oil
# painting, snow, fog), which no stock plugin does, are held to invert0r:
# the oil painting within 8 times, snow and fog within 3 times. The colour
# adjustment is reported beside brightness, contrast0r and saturat0r in a row.
#
#   sh bench/frei0r/bench.sh PLUGIN_DIR [FRAMES] [REPEATS]
#
# PLUGIN_DIR holds specialeffect.so (build/release/frei0r-1). Every variant
# filters the same BGRA frame FRAMES times (the loop filter repeats one
# testsrc2 frame, so making the picture costs nothing per frame). Each line
# runs REPEATS rounds; a round runs the graph with the null filter, then ours,
# then its peer, so that both are measured against a baseline taken moments
# before them, and a filter's cost in a round is its time less that round's
# null time. The line prints the median of those costs. What remains is the
# filter: ffmpeg's frei0r wrapper (a new output frame per frame) plus the
# plugin's f0r_update. A median cost below the noise of the null runs (half
# the spread of the line's null times) is printed as "<NOISE", never as a
# difference that may be negative, and gives no ratio.
set -e

plugin_dir=${1:?usage: bench.sh PLUGIN_DIR [FRAMES] [REPEATS]}
frames=${2:-300}
repeats=${3:-5}

if [ ! -f "$plugin_dir/specialeffect.so" ]; then
    echo "bench.sh: no specialeffect.so in $plugin_dir (build it with make release)" >&2
    exit 1
fi
if ! command -v ffmpeg >/dev/null 2>&1; then
    echo "bench.sh: ffmpeg is not installed (scripts/install-deps.sh installs it)" >&2
    exit 1
fi
FREI0R_PATH=$(cd "$plugin_dir" && pwd):/usr/lib/frei0r-1:/usr/local/lib/frei0r-1
export FREI0R_PATH

source="testsrc2=size=1280x720:rate=25,format=bgra,loop=loop=-1:size=1:start=0"

# Wall-clock seconds of one run of -vf $1.
rtime() {
    out=$(ffmpeg -nostdin -hide_banner -benchmark -f lavfi -i "$source" -vf "$1" \
        -frames:v "$frames" -f null - 2>&1) || {
        echo "bench.sh: ffmpeg failed for -vf '$1':" >&2
        echo "$out" | tail -5 >&2
        exit 1
    }
    echo "$out" | sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' | tail -1
}

# The median of the numbers given as arguments.
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# measure_pair OURS PEER: $repeats rounds of null, OURS, PEER; sets cost_a and
# cost_b to the median cost per frame in ms of each ("<NOISE" when below the
# noise) and ms_a, ms_b to the bare medians (for the ratio, empty when below).
measure_pair() {
    nulls="" diffs_a="" diffs_b=""
    i=0
    while [ "$i" -lt "$repeats" ]; do
        n=$(rtime null)
        a=$(rtime "$1")
        b=$(rtime "$2")
        nulls="$nulls $n"
        diffs_a="$diffs_a $(awk -v t="$a" -v n="$n" 'BEGIN { print t - n }')"
        diffs_b="$diffs_b $(awk -v t="$b" -v n="$n" 'BEGIN { print t - n }')"
        i=$((i + 1))
    done
    # shellcheck disable=SC2086 # the lists are words on purpose
    noise=$(printf '%s\n' $nulls | sort -g | awk -v f="$frames" \
        'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f", (hi - lo) / 2 * 1000 / f }')
    # shellcheck disable=SC2086
    ms_a=$(per_frame "$(median $diffs_a)")
    # shellcheck disable=SC2086
    ms_b=$(per_frame "$(median $diffs_b)")
    cost_a=$(above_noise "$ms_a")
    cost_b=$(above_noise "$ms_b")
    [ "$cost_a" = "$ms_a" ] || ms_a=""
    [ "$cost_b" = "$ms_b" ] || ms_b=""
}

per_frame() { awk -v t="$1" -v n="$frames" 'BEGIN { printf "%.3f", t * 1000 / n }'; }

# MS itself, or "<NOISE" when MS is not above the noise (at least 0.001 ms).
above_noise() {
    awk -v m="$1" -v z="$noise" 'BEGIN {
        if (z < 0.001) z = 0.001
        if (m > z) print m; else printf "<%.3f\n", z }'
}

printf 'ffmpeg %s, %d frames of 1280x720 BGRA, median of %d rounds against the null filter\n' \
    "$(ffmpeg -version | sed -n '1s/ffmpeg version \([^ ]*\).*/\1/p')" "$frames" "$repeats"
printf '%-22s %9s  %-26s %9s %7s %7s\n' "specialeffect" "ms/frame" "against" "ms/frame" "ratio" \
    "target"

# Each line: label; our filter; the filter measured against; the ratio to
# stay within ("-": reported only).
missed=0 noisy=0
while IFS=';' read -r label ours peer target; do
    measure_pair "$ours" "$peer"
    a=$cost_a b=$cost_b
    ratio=$(awk -v a="$ms_a" -v b="$ms_b" 'BEGIN {
        if (a != "" && b != "") printf "%.2fx", a / b; else print "-" }')
    verdict=""
    if [ "$target" != "-" ]; then
        if [ -z "$ms_a" ]; then
            verdict="ok (ours in the noise)"
        elif [ -z "$ms_b" ]; then
            verdict="not judged (the peer in the noise)"
        else
            # Over the target, but not by more than the noise can make of
            # two costs this small: said apart from a clear miss.
            verdict=$(awk -v t="$target" -v a="$ms_a" -v b="$ms_b" -v z="$noise" \
                'BEGIN { if (a / b <= t) print "ok"
                         else if ((a - z) / (b + z) <= t) print "MISSED within the noise"
                         else print "MISSED" }')
            case $verdict in
            MISSED) missed=$((missed + 1)) ;;
            MISSED*) noisy=$((noisy + 1)) ;;
            esac
        fi
    fi
    short=$(echo "$peer" | sed 's/frei0r=//g')
    printf '%-22s %9s  %-26s %9s %7s %6s %s\n' "$label" "$a" "$short" "$b" "$ratio" "$target" \
        "$verdict"
done <<EOF
invert;frei0r=specialeffect:5;frei0r=invert0r;1.2
gray;frei0r=specialeffect:1;frei0r=bw0r;1.2
wood carving;frei0r=specialeffect:4;frei0r=threshold0r;1.2
horizontal mirror;frei0r=specialeffect:13;frei0r=flippo:y|n;1.2
vertical mirror;frei0r=specialeffect:14;frei0r=flippo:n|y;1.2
mosaic;frei0r=specialeffect:12;frei0r=pixeliz0r;1.2
line drawing;frei0r=specialeffect:3;frei0r=sobel;1.2
embossment;frei0r=specialeffect:6;frei0r=emboss;1.2
oil painting;frei0r=specialeffect:2;frei0r=invert0r;8
snow;frei0r=specialeffect:9;frei0r=invert0r;3
fog;frei0r=specialeffect:11;frei0r=invert0r;3
colour 0.6 0.6 0.6;frei0r=specialeffect:|0.6|0.6|0.6;frei0r=brightness:0.6,frei0r=contrast0r:0.6,frei0r=saturat0r:0.6;-
no effect;frei0r=specialeffect;frei0r=invert0r;-
all 17;frei0r=specialeffect:1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17;frei0r=invert0r;-
EOF
echo "targets missed: $missed (and $noisy more over their target by less than the noise)"
