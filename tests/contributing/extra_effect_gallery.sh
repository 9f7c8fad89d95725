#!/bin/sh
# The gallery built with the throw-away effect of extra_effect.h: it lists the
# effect and gives it a tile, which shows invert's colours (the rule gives
# invert's bytes).
#
#   sh extra_effect_gallery.sh EFFECT_GALLERY ID
set -e

gallery=$1
id=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

"$gallery" -list >list || fail "effect-gallery -list failed"
[ "$(tail -n 1 list)" = "$id negative" ] || fail "effect-gallery -list ends: $(tail -n 1 list)"

ffmpeg -v error -f lavfi -i color=c=red:size=200x100 -frames:v 1 red.png || fail "no red.png"
"$gallery" -i red.png -s 200x100 out >/dev/null || fail "effect-gallery -i red.png failed"
# Tiles of 200x100 in rows of 6 with 8-pixel gaps, each with a 24-pixel
# caption: the middle pixel of tile n.
pixel() {
    x=$((8 + ($1 % 6) * 208 + 100))
    y=$((8 + ($1 / 6) * 132 + 50))
    ffmpeg -v error -i out/gallery.png -vf "crop=1:1:$x:$y" -f rawvideo -pix_fmt rgb24 - |
        od -An -tu1 | tr -s ' ' | sed 's/^ //'
}
invert=$(pixel 5)
[ "$(pixel "$id")" = "$invert" ] || fail "tile $id is ($(pixel "$id")), tile 5 ($invert)"
[ "$(pixel 0)" != "$invert" ] || fail "tile $id shows the picture unchanged"
echo "extra_effect_gallery: ok"
