#!/bin/sh
# The README's face-hiding frames: a 1280x720 clip made from a real
# photograph (scikit-image's astronaut.png, from Debian's python3-skimage,
# on another of its photographs, coffee.png), its face hidden by
# vhook-transcode and videoeffect.so's mosaic in a window over the face, with
# the module's own blocks and with -blocksize at a twelfth and a sixth of the
# face's width. Writes into OUT_DIR a crop of frame 0 of the clip and of each
# hidden clip around the face (256x256, 1:1, so that the blocks show as a
# viewer gets them): face-before.png, face-rule.png, face-twelfth.png and
# face-sixth.png (the README's doc/images). The clips, lossless, are
# temporary.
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
ls -l "$out"/face-*.png
