#!/bin/sh
# The README's face-hiding frames: a 1280x720 clip made from a real
# photograph (scikit-image's astronaut.png, from Debian's python3-skimage,
# on another of its photographs, coffee.png), its face hidden by
# vhook-transcode and videoeffect.so's mosaic in a window over the face, with
# the module's own blocks and with -blocksize at a twelfth and a sixth of the
# face's width. Writes into OUT_DIR a crop of frame 0 of the clip and of each
# hidden clip around the face (256x256, 1:1, so that the blocks show as a
# viewer gets them): face-before.png, face-rule.png, face-twelfth.png and
# face-sixth.png (the README's doc/images). Then a face that moves: a clip
# of make-track-clip (the astronaut's face moving over the coffee, growing and
# shrinking, with blur, noise and a change of brightness), the face hidden by
# -hook_track with -blocksize 30 and -hook_pad 24, and a crop of frame 50 of
# both around the true box: face-moving-before.png and face-moving-after.png.
# The clips are temporary.
#
#   sh scripts/face-example.sh BUILD_DIR OUT_DIR
#
# SKIMAGE_DATA=DIR takes the photographs from DIR (skimage/data of an
# installed python3-skimage); without it the package is fetched with
# apt-get download into a temporary directory and unpacked there.
set -eu

build=$1
out=$2
transcode=$build/src/vhook-transcode/vhook-transcode
module=$build/src/vhook/specialeffect/module/videoeffect.so
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

data=${SKIMAGE_DATA:-}
if [ -z "$data" ]; then
    (cd "$tmp" && apt-get download python3-skimage >/dev/null 2>&1) || {
        echo "face-example: apt-get download python3-skimage failed; set SKIMAGE_DATA" >&2
        exit 1
    }
    dpkg-deb -x "$tmp"/python3-skimage_*.deb "$tmp/root"
    data=$tmp/root/usr/lib/python3/dist-packages/skimage/data
fi

# The astronaut scaled from 512 to 720 pixels square, in the middle of the
# coffee photograph stretched to 1280x720. Her face (found by OpenCV's LBP
# frontal-face detector on the photograph: 99 pixels wide at 174,66) is then
# 139 pixels wide at 525,93; the window adds about 30 pixels on each side.
clip=$tmp/astronaut.mkv
ffmpeg -nostdin -loglevel error -y -loop 1 -i "$data/coffee.png" -loop 1 -i "$data/astronaut.png" \
    -filter_complex '[0]scale=1280:720,setsar=1[bg];[1]scale=720:720[fg];[bg][fg]overlay=280:0,format=yuv420p' \
    -r 25 -t 1 -c:v ffv1 "$clip"
window=496:64:200:200

# hide NAME [WORDS]: the clip through the mosaic in the window, lossless, and
# the crop of its first frame.
hide() {
    "$transcode" -nostats -loglevel error -y -i "$clip" -hook_area "$window" \
        -vhook "$module -effectcount 1 -effectarray 12 $2" -c:v ffv1 "$tmp/$1.mkv"
    crop "$tmp/$1.mkv" "$out/face-$1.png"
}
crop() {
    ffmpeg -nostdin -loglevel error -y -i "$1" -frames:v 1 -vf crop=256:256:468:36 "$2"
}

crop "$clip" "$out/face-before.png"
hide rule ""                  # the window's own rule: 200 / 70, at least 5
hide twelfth "-blocksize 12"  # 139 / 12
hide sixth "-blocksize 24"    # 139 / 6
# The moving face, tracked from the box it has on the first frame.
moving=$tmp/moving.mkv
"$build/src/support/make-track-clip" -photos "$data" -t 5 -c ffv1 "$moving"
"$transcode" -nostats -loglevel error -y -i "$moving" -hook_track 560:346:160:190 -hook_pad 24 \
    -vhook "$module -effectcount 1 -effectarray 12 -blocksize 30" -c:v ffv1 "$tmp/moving-hidden.mkv"
# Frame 50 (2 s), cropped 320x320 around the centre of its true box.
at=$(awk '!/^#/ { n++ } n == 51 { printf "%d:%d", $2 + $4 / 2 - 160, $3 + $5 / 2 - 160; exit }' \
    "$tmp/moving.truth")
x=${at%:*} y=${at#*:}
[ "$x" -ge 0 ] || x=0
[ "$y" -ge 0 ] || y=0
for f in moving:before moving-hidden:after; do
    ffmpeg -nostdin -loglevel error -y -i "$tmp/${f%:*}.mkv" -vf "select=eq(n\,50),crop=320:320:$x:$y" \
        -frames:v 1 "$out/face-moving-${f#*:}.png"
done
ls -l "$out"/face-*.png
