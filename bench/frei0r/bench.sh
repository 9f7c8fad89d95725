#!/bin/sh
# Cost of the specialeffect frei0r plugin per 1280x720 frame inside Debian's
# ffmpeg, measured in the same run as frei0r's own invert0r filter.
#
#   sh bench/frei0r/bench.sh PLUGIN_DIR [FRAMES] [REPEATS]
#
# PLUGIN_DIR holds specialeffect.so (build/release/frei0r-1). Every variant
# filters the same BGRA frame FRAMES times (the loop filter repeats one
# testsrc2 frame, so making the picture costs nothing per frame); the time of
# the same graph with the null filter is subtracted, and the best of REPEATS
# runs is kept. What remains is the filter: ffmpeg's frei0r wrapper (a new
# output frame per frame) plus the plugin's f0r_update.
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

# Wall-clock seconds of one run, the best of $repeats.
best_rtime() {
    best=""
    i=0
    while [ "$i" -lt "$repeats" ]; do
        out=$(ffmpeg -nostdin -hide_banner -benchmark -f lavfi -i "$source" -vf "$1" \
            -frames:v "$frames" -f null - 2>&1) || {
            echo "bench.sh: ffmpeg failed for -vf '$1':" >&2
            echo "$out" | tail -5 >&2
            exit 1
        }
        t=$(echo "$out" | sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' | tail -1)
        best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (a == "" || b < a) ? b : a }')
        i=$((i + 1))
    done
    echo "$best"
}

base=$(best_rtime null)
printf 'ffmpeg %s, %d frames of 1280x720 BGRA, best of %d runs\n' \
    "$(ffmpeg -version | sed -n '1s/ffmpeg version \([^ ]*\).*/\1/p')" "$frames" "$repeats"
printf '%-44s %10s %9s\n' "filter" "ms/frame" "x invert0r"

invert=""
for filter in \
    "frei0r=invert0r" \
    "frei0r=specialeffect" \
    "frei0r=specialeffect:5" \
    "frei0r=specialeffect:1" \
    "frei0r=specialeffect:12" \
    "frei0r=specialeffect:2" \
    "frei0r=specialeffect:11" \
    "frei0r=specialeffect:5|0.6|0.6|0.6" \
    "frei0r=specialeffect:1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17"
do
    t=$(best_rtime "$filter")
    ms=$(awk -v t="$t" -v b="$base" -v n="$frames" 'BEGIN { printf "%.3f", (t - b) * 1000 / n }')
    [ -n "$invert" ] || invert=$ms
    ratio=$(awk -v m="$ms" -v i="$invert" 'BEGIN { if (i > 0) printf "%.2f", m / i; else print "-" }')
    printf '%-44s %10s %9s\n' "$filter" "$ms" "$ratio"
done
