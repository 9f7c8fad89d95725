#!/bin/bash
# make demo: a test pattern through vhook-transcode and the module, each
# effect in turn for a second with its id and name written on the frame, then
# a chain, a window, a moving window and a colour change; then the gallery.
#
#   bash scripts/demo.sh BUILD_DIR OUT_DIR
set -eu

build=$1
out=$2
transcode=$build/src/vhook-transcode/vhook-transcode
module=$build/src/vhook/specialeffect/module/videoeffect.so
label=$build/src/vhook/label/label.so
gallery=$build/src/gallery/effect-gallery
mkdir -p "$out"

hooks=()
second=0
# show SECONDS 'MODULE WORDS' 'LABEL' [WINDOW]: the module's words on the
# frames of the next SECONDS seconds (in WINDOW only, if given), with LABEL
# written on them.
show() {
    local next=$((second + $1))
    local enable="gte(t,$second)*lt(t,$next)"
    hooks+=(-hook_enable "$enable")
    [ $# -lt 4 ] || hooks+=(-hook_area "$4")
    hooks+=(-vhook "$module $2")
    hooks+=(-hook_enable "$enable" -vhook "$label -y 48 -- $3")
    second=$next
}

while read -r id name; do
    show 1 "-effectcount 1 -effectarray $id" "$id $name"
done < <("$gallery" -list)
show 2 "-effectcount 3 -effectarray 5,13,15" "chain: 5 invert, 13 mirror, 15 blinds"
# The mosaic's window is the right half of the pattern's checkerboard of
# noise, where its blocks show beside the sharp left half; a small label
# above it gives its place.
show 2 "-effectcount 1 -effectarray 12" "12 mosaic in a window: -hook_area" 960:448:160:180
hooks+=(-hook_enable "gte(t,$((second - 2)))*lt(t,$second)"
    -vhook "$label -x 960 -y 420 -scale 2 -- the window 960:448:160:180")
show 2 "-effectcount 1 -effectarray 6" "6 embossment in a moving window" "(t-$second)*480:240:320:240"
show 2 "-brightness 6 -contrast 15 -saturation 40" "colour: brightness, contrast, saturation"

echo "== vhook-transcode: a ${second} s test pattern through videoeffect.so =="
"$transcode" -y -loglevel warning -stats \
    -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=$second" "${hooks[@]}" "$out/demo.mp4"

echo "== effect-gallery =="
"$gallery" "$out"
echo
echo "demo: the video is $out/demo.mp4: each effect for a second, then a chain, a window,"
echo "      a moving window and a colour change, each named on the frame"
echo "demo: the gallery of the effects is $out/gallery.png"
