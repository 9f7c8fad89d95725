#!/bin/sh
# vhook-transcode with the module against what a user of ffmpeg would type
# for the same job, in one run: ffmpeg's own filter (-vf negate, hflip, eq),
# the same filter forced through the module's BGR24 round trip
# (format=bgr24,...,format=yuv420p), and ffmpeg with our frei0r plugin. Every
# job decodes 100 frames of generated H.264 (1920x1080 or 3840x2160, 25 fps)
# and writes them to -f null, with each program's default threads. The jobs
# run in ROUNDS rounds, every job once a round, so that each figure alternates
# with the others; each figure is the median of its rounds (wall seconds, and
# peak RSS through /usr/bin/time), and each goal's ratio the median of the
# rounds' ratios, a job against its reference run moments apart.
#
# Nothing can be faster than decoding its input, so every goal is printed
# against that ceiling: ffmpeg -i CLIP -f null - with no filter. A goal whose
# bound lies below it cannot be met and says so. (-f null encodes nothing,
# so the encoder sets no pace here.)
#
# The clips are generated once into BUILD_DIR/bench-clips.
#
#   bench/transcode/run.sh [BUILD_DIR] [ROUNDS]    (default build/release, 5)
set -eu

BUILD=${1:-build/release}
ROUNDS=${2:-5}
HOST=$BUILD/src/vhook-transcode/vhook-transcode
MODULE=$BUILD/src/vhook/specialeffect/module/videoeffect.so
FREI0R=$BUILD/frei0r-1
CLIPS=$BUILD/bench-clips

for f in "$HOST" "$MODULE" "$FREI0R/specialeffect.so"; do
    if [ ! -f "$f" ]; then
        echo "bench-transcode: $f is missing; build first (make release)" >&2
        exit 1
    fi
done
for tool in ffmpeg /usr/bin/time; do
    command -v "$tool" >/dev/null || {
        echo "bench-transcode: $tool is not installed (scripts/install-deps.sh installs it)" >&2
        exit 1
    }
done
FREI0R_PATH=$(cd "$FREI0R" && pwd)
export FREI0R_PATH

WORK=$(mktemp -d "${TMPDIR:-/tmp}/bench-transcode-XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM

# clip W H: the path of a 100-frame clip of that size, generated when missing.
clip() {
    path=$CLIPS/testsrc2-$1x$2-25fps-100.mp4
    if [ ! -f "$path" ]; then
        echo "bench-transcode: generating $path" >&2
        mkdir -p "$CLIPS"
        ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=$1x$2:rate=25" -frames:v 100 \
            -c:v libx264 -preset veryfast -pix_fmt yuv420p "$WORK/clip.mp4"
        mv "$WORK/clip.mp4" "$path"
    fi
    echo "$path"
}
HD=$(clip 1920 1080)
UHD=$(clip 3840 2160)

INVERT="-effectcount 1 -effectarray 5"
MIRROR="-effectcount 1 -effectarray 13"
COLOUR="-brightness 10 -contrast 20 -saturation 20"
OIL="-effectcount 1 -effectarray 2"
ONE_HOOK="-effectcount 2 -effectarray 5,13 $COLOUR"
EQ="eq=brightness=0.078:contrast=1.4:saturation=1.4"
# The plugin's colour values v stand for the hook's 100*(v-0.5).
F0R_COLOUR="frei0r=specialeffect:|0.6|0.7|0.7"

now_ns() { date +%s%N; }

# The decoder threads of a job with hooks, where -threads is not given.
HOOK_DECODER_THREADS=$(($(nproc) / 2))
[ "$HOOK_DECODER_THREADS" -ge 1 ] || HOOK_DECODER_THREADS=1
[ "$HOOK_DECODER_THREADS" -le 16 ] || HOOK_DECODER_THREADS=16

# measure NAME COMMAND...: one run, its wall nanoseconds and peak RSS (kB)
# added to NAME's lists.
measure() {
    name=$1
    shift
    t0=$(now_ns)
    if ! /usr/bin/time -f %M -o "$WORK/rss" "$@" </dev/null >/dev/null 2>"$WORK/err"; then
        echo "bench-transcode: $name failed: $*" >&2
        tail -5 "$WORK/err" >&2
        exit 1
    fi
    t1=$(now_ns)
    echo $((t1 - t0)) >>"$WORK/$name.t"
    tail -1 "$WORK/rss" >>"$WORK/$name.m"
}

# host NAME CLIP ARGS...: vhook-transcode on CLIP to -f null.
host() {
    name=$1 input=$2
    shift 2
    measure "$name" "$HOST" -nostats -loglevel error -y -i "$input" "$@" -f null -
}

# ff NAME CLIP [FILTER]: ffmpeg on CLIP to -f null, through FILTER if given.
ff() {
    if [ $# -eq 3 ]; then
        measure "$1" ffmpeg -nostdin -v error -y -i "$2" -vf "$3" -f null -
    else
        measure "$1" ffmpeg -nostdin -v error -y -i "$2" -f null -
    fi
}

# One round: every job once.
round() {
    ff decode_hd "$HD"
    ff decode_uhd "$UHD"

    host none_hd "$HD"
    ff f0r_none_hd "$HD" frei0r=specialeffect

    host invert_hd "$HD" -vhook "$MODULE $INVERT"
    ff f0r_invert_hd "$HD" frei0r=specialeffect:5
    ff negate_hd "$HD" negate
    ff bgr_negate_hd "$HD" format=bgr24,negate,format=yuv420p

    host invert_uhd "$UHD" -vhook "$MODULE $INVERT"
    ff f0r_invert_uhd "$UHD" frei0r=specialeffect:5
    ff negate_uhd "$UHD" negate
    ff bgr_negate_uhd "$UHD" format=bgr24,negate,format=yuv420p
    host mirror_uhd "$UHD" -vhook "$MODULE $MIRROR"
    host colour_uhd "$UHD" -vhook "$MODULE $COLOUR"
    host chain_uhd "$UHD" -vhook "$MODULE $INVERT" -vhook "$MODULE $MIRROR" \
        -vhook "$MODULE $COLOUR"
    ff f0r_chain_uhd "$UHD" "frei0r=specialeffect:5,frei0r=specialeffect:13,$F0R_COLOUR"
    ff native_chain_uhd "$UHD" "negate,hflip,$EQ"
    ff bgr_chain_uhd "$UHD" "format=bgr24,negate,hflip,format=yuv420p,$EQ"
    host invert_uhd_4 "$UHD" -hook_threads 4 -vhook "$MODULE $INVERT"

    host mirror_hd "$HD" -vhook "$MODULE $MIRROR"
    host colour_hd "$HD" -vhook "$MODULE $COLOUR"
    host chain_hd "$HD" -vhook "$MODULE $INVERT" -vhook "$MODULE $MIRROR" -vhook "$MODULE $COLOUR"
    host one_hook_hd "$HD" -vhook "$MODULE $ONE_HOOK"

    host oil_uhd_4 "$UHD" -hook_threads 4 -vhook "$MODULE $OIL"
    ff f0r_oil_uhd "$UHD" frei0r=specialeffect:2

    for n in 1 2 4 8 14; do
        host "oil_hd_$n" "$HD" -hook_threads "$n" -vhook "$MODULE $OIL"
    done

    # The copies' start-up: the job with no frame, against the same without
    # a hook and with the decoder threads the host gives beside hooks (half
    # the processors), since starting more of them takes longer.
    host start_none "$HD" -frames:v 0 -threads "$HOOK_DECODER_THREADS"
    for n in 1 8 14; do
        host "start_$n" "$HD" -frames:v 0 -hook_threads "$n" -vhook "$MODULE $INVERT"
    done
}

median_of() {
    sort -g "$1" | awk '{ v[NR] = $1 } END {
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# s NAME: NAME's median in seconds; kb NAME: its median peak RSS in kB.
s() { median_of "$WORK/$1.t" | awk '{ printf "%.3f", $1 / 1e9 }'; }
kb() { median_of "$WORK/$1.m"; }

echo "bench-transcode: $(ffmpeg -version | sed -n '1s/ffmpeg version \([^ ]*\).*/ffmpeg \1/p')," \
    "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); $ROUNDS rounds, every job once a round"
i=0
while [ "$i" -lt "$ROUNDS" ]; do
    round
    i=$((i + 1))
done

echo
echo "Median of $ROUNDS, 100 frames of H.264 to -f null -, wall seconds:"
echo
printf '| %-42s | %-15s | %-15s | %-28s | %-22s |\n' job vhook-transcode \
    "ffmpeg + frei0r" "ffmpeg's native filter" "ffmpeg, BGR24 chain"
printf '|%s|%s|%s|%s|%s|\n' -------------------------------------------- \
    ----------------- ----------------- ------------------------------ ------------------------
row() {
    printf '| %-42s | %-15s | %-15s | %-28s | %-22s |\n' "$1" "$2" "$3" "$4" "$5"
}
row "no hook / no filter, 1080p" "$(s none_hd)" "$(s f0r_none_hd)" "$(s decode_hd) (no filter)" -
row "invert, 1080p" "$(s invert_hd)" "$(s f0r_invert_hd)" "$(s negate_hd) (negate)" \
    "$(s bgr_negate_hd)"
row "invert, 4K" "$(s invert_uhd)" "$(s f0r_invert_uhd)" "$(s negate_uhd) (negate)" \
    "$(s bgr_negate_uhd)"
row "invert, 4K, -hook_threads 4" "$(s invert_uhd_4)" - - -
row "three hooks (invert, mirror, colour), 4K" "$(s chain_uhd)" "$(s f0r_chain_uhd)" \
    "$(s native_chain_uhd) (negate,hflip,eq)" "$(s bgr_chain_uhd)"
row "oil painting, 4K, -hook_threads 4" "$(s oil_uhd_4)" "$(s f0r_oil_uhd)" none -
echo
echo "Decoding alone (ffmpeg -i CLIP -f null -): 1080p $(s decode_hd) s, 4K $(s decode_uhd) s."
# slowest NAME A B C: the slowest of the jobs A, B and C, round by round, as NAME.
slowest() {
    paste -d' ' "$WORK/$2.t" "$WORK/$3.t" "$WORK/$4.t" |
        awk '{ m = $1; if ($2 > m) m = $2; if ($3 > m) m = $3; print m }' >"$WORK/$1.t"
}
# per_round A B: the median over the rounds of A's time over B's.
per_round() {
    paste -d' ' "$WORK/$1.t" "$WORK/$2.t" | awk '{ print $1 / $2 }' >"$WORK/ratio"
    median_of "$WORK/ratio"
}
slowest slowest_hd invert_hd mirror_hd colour_hd
echo "At 1080p: invert $(s invert_hd) s, mirror $(s mirror_hd) s, colour $(s colour_hd) s;" \
    "the three as three hooks $(s chain_hd) s" \
    "($(per_round chain_hd slowest_hd | awk '{ printf "%.2f", $1 }')x the slowest alone)," \
    "in one hook $(s one_hook_hd) s."
echo "Hooks alone at 4K: invert $(s invert_uhd) s, mirror $(s mirror_uhd) s," \
    "colour $(s colour_uhd) s."
echo "Oil painting at 1080p (4 s clip), -hook_threads 1, 2, 4, 8, 14:" \
    "$(s oil_hd_1), $(s oil_hd_2), $(s oil_hd_4), $(s oil_hd_8), $(s oil_hd_14) s" \
    "($(awk -v a="$(s oil_hd_1)" -v b="$(s oil_hd_8)" 'BEGIN { printf "%.1f", a / b }')x at 8)."
echo "Peak RSS at 4K: $(kb invert_uhd | awk '{ printf "%d", $1 / 1024 }') MB with one invert hook" \
    "by default, $(kb invert_uhd_4 | awk '{ printf "%d", $1 / 1024 }') MB with -hook_threads 4," \
    "against $(kb negate_uhd | awk '{ printf "%d", $1 / 1024 }') MB for ffmpeg's negate."
# A difference below 0 is noise: the start-up is then printed as 0.
startup() {
    awk -v a="$(s "start_$1")" -v b="$(s start_none)" 'BEGIN {
        d = (a - b) * 1000; printf "%d", (d > 0 ? d : 0) }'
}
echo "Start-up of the copies (a job of 0 frames, less the same without a hook," \
    "-threads $HOOK_DECODER_THREADS, $(s start_none) s): $(startup 1) ms for 1, $(startup 8) ms for 8, $(startup 14) ms for 14."
# The host's own account of it, where it gives one.
"$HOST" -nostats -loglevel verbose -y -i "$HD" -frames:v 0 -hook_threads 8 \
    -vhook "$MODULE $INVERT" -f null - </dev/null 2>&1 |
    grep -i 'start' | grep -i 'cop' | sed 's/^/  vhook-transcode says: /' || true

echo
echo "Goals (by default, no option, unless said); each ratio is the median of the rounds' ratios,"
echo "a job's time over its reference's time in the same round:"
missed=0
# goal TEXT JOB REFERENCE FACTOR DECODE: MET when JOB takes at most FACTOR
# times REFERENCE. No job on a clip is faster than decoding it (DECODE), so
# a bound below that cannot be met, and the line says so.
goal() {
    r=$(per_round "$2" "$3")
    verdict=$(awk -v r="$r" -v f="$4" 'BEGIN { print (r <= f ? "MET" : "MISSED") }')
    [ "$verdict" = MET ] || missed=$((missed + 1))
    reach=$(awk -v b="$(s "$3")" -v f="$4" -v c="$(s "$5")" 'BEGIN {
        if (b * f < c) printf "cannot be met: %.3f s is below the decoder alone, %.3f s", b * f, c
        else printf "bound %.3f s; the decoder alone %.3f s", b * f, c }')
    printf '  %-58s %6.2fx <= %4.2fx %-6s (%s)\n' "$1" "$r" "$4" "$verdict" "$reach"
}
goal "invert 1080p <= 1.5x ffmpeg's negate" invert_hd negate_hd 1.5 decode_hd
goal "invert 1080p <= ffmpeg + frei0r invert" invert_hd f0r_invert_hd 1 decode_hd
goal "invert 4K <= 1.5x ffmpeg's negate" invert_uhd negate_uhd 1.5 decode_uhd
goal "invert 4K <= ffmpeg + frei0r invert" invert_uhd f0r_invert_uhd 1 decode_uhd
slowest slowest_uhd invert_uhd mirror_uhd colour_uhd
goal "3-hook chain 4K <= 1.1x its slowest hook alone" chain_uhd slowest_uhd 1.1 decode_uhd
goal "oil painting 4K, -hook_threads 4 <= 0.5x ffmpeg + frei0r" oil_uhd_4 f0r_oil_uhd 0.5 \
    decode_uhd
# 8 copies at least 5 times as fast as one. They can go no faster than the
# decoder, which caps the speed-up at one copy's time over the decoder's:
# where that cap is below 5, the goal is the ceiling instead, 8 copies
# within 10% of the decoder alone.
speedup=$(per_round oil_hd_1 oil_hd_8)
cap=$(awk -v a="$(s oil_hd_1)" -v d="$(s decode_hd)" 'BEGIN { printf "%.2f", a / d }')
if awk -v c="$cap" 'BEGIN { exit !(c >= 5) }'; then
    verdict=$(awk -v v="$speedup" 'BEGIN { print (v >= 5 ? "MET" : "MISSED") }')
    [ "$verdict" = MET ] || missed=$((missed + 1))
    printf '  %-58s %6.2fx >= %4.2fx %-6s (the decoder alone allows %.2fx)\n' \
        "oil painting 1080p, 8 copies >= 5x one copy" "$speedup" 5 "$verdict" "$cap"
else
    printf '  %-58s %6.2fx >= %4.2fx (cannot be met: the decoder alone allows %.2fx)\n' \
        "oil painting 1080p, 8 copies >= 5x one copy" "$speedup" 5 "$cap"
    goal "  so instead: 8 copies <= 1.1x the decoder alone" oil_hd_8 decode_hd 1.1 decode_hd
fi
rss=$(kb invert_uhd) rss_ff=$(kb negate_uhd)
verdict=$(awk -v a="$rss" -v b="$rss_ff" 'BEGIN { print (a <= 1.3 * b ? "MET" : "MISSED") }')
[ "$verdict" = MET ] || missed=$((missed + 1))
printf '  %-58s %4d MB <= %4d MB %-6s\n' "peak RSS, invert 4K <= 1.3x ffmpeg's negate" \
    $((rss / 1024)) "$(awk -v b="$rss_ff" 'BEGIN { printf "%d", 1.3 * b / 1024 }')" "$verdict"
echo "goals missed: $missed (load at the end $(cut -d' ' -f1-3 /proc/loadavg))"
