#!/bin/sh
# effect-gallery on pictures that ffmpeg makes here: a PNG and a JPEG (the
# sheet's size follows the picture's shape within 480x480 or -s, and its tiles show the
# picture: the first tile its colour, the invert tile the opposite), a frame
# of a video chosen with -ss, the generated frame, and the errors a user can
# cause, each with its message, exit status 1 and no output written.
#
#   sh gallery_test.sh EFFECT_GALLERY
set -e

gallery=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

make_input() {
    ffmpeg -v error -f lavfi -i "$1" -frames:v 1 "$2" || fail "ffmpeg cannot make $2"
}
make_input color=c=red:size=200x100 red.png
make_input color=c=0x2040c0:size=320x240 blue.jpg
ffmpeg -v error -f lavfi -i 'color=c=red:size=160x90:rate=25:duration=1' \
    -f lavfi -i 'color=c=blue:size=160x90:rate=25:duration=1' \
    -filter_complex '[0][1]concat' -c:v libx264 -g 10 red-then-blue.mp4 || fail "no video"

# The sheet: the picture and a tile for each effect that -list names, 6
# tiles a row with 8-pixel gaps, each row a tile and a 24-pixel caption.
effects=$("$gallery" -list | wc -l)
[ "$effects" -gt 0 ] || fail "effect-gallery -list names no effect"
rows=$(((effects + 1 + 5) / 6))
sheet_size() {
    echo "$((6 * $1 + 56))x$((rows * ($2 + 24) + 8 * (rows + 1)))"
}
size_of() {
    ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0:s=x "$1"
}
# The red, green and blue bytes of the sheet's pixel at (x, y).
pixel() {
    ffmpeg -v error -i "$1" -vf "crop=1:1:$2:$3" -f rawvideo -pix_fmt rgb24 - | od -An -tu1
}
# The middle pixel of tile n (0: the picture; n: effect id n) of a sheet of
# tiles w x h.
tile_pixel() {
    pixel "$1" $((8 + ($2 % 6) * ($3 + 8) + $3 / 2)) $((8 + ($2 / 6) * ($4 + 24 + 8) + $4 / 2))
}
# "r g b" near the expected bytes (within 40 each, JPEG and YUV 4:2:0 blur).
near() {
    set -- $1 $2
    [ $(($1 - $4)) -le 40 ] && [ $(($4 - $1)) -le 40 ] &&
        [ $(($2 - $5)) -le 40 ] && [ $(($5 - $2)) -le 40 ] &&
        [ $(($3 - $6)) -le 40 ] && [ $(($6 - $3)) -le 40 ]
}
expect_tile() {
    rgb=$(tile_pixel "$1" "$2" "$3" "$4")
    near "$rgb" "$5" || fail "$1: tile $2 is ($rgb), not about ($5)"
}

# A 2:1 PNG: 480x240 tiles by default.
"$gallery" -i red.png png >/dev/null || fail "effect-gallery -i red.png failed"
[ "$(size_of png/gallery.png)" = "$(sheet_size 480 240)" ] ||
    fail "red.png: sheet of $(size_of png/gallery.png)"
expect_tile png/gallery.png 0 480 240 "255 0 0"
expect_tile png/gallery.png 5 480 240 "0 255 255"
[ -s png/colour-before.png ] && [ -s png/colour-after.png ] || fail "no colour pictures"

# -s gives the box the tile keeps the picture's shape in, however the box is
# shaped.
while read -r box tile; do
    "$gallery" -i red.png -s "$box" boxed >/dev/null || fail "effect-gallery -s $box failed"
    [ "$(size_of boxed/gallery.png)" = "$(sheet_size ${tile%x*} ${tile#*x})" ] ||
        fail "red.png -s $box: sheet of $(size_of boxed/gallery.png), not of $tile tiles"
done <<'BOXES'
640x480 640x320
300x600 300x150
200x100 200x100
BOXES

# A 4:3 JPEG (full-range YUV): 480x360 tiles by default, or the size of -s.
"$gallery" -i blue.jpg jpeg >/dev/null || fail "effect-gallery -i blue.jpg failed"
[ "$(size_of jpeg/gallery.png)" = "$(sheet_size 480 360)" ] ||
    fail "blue.jpg: sheet of $(size_of jpeg/gallery.png)"
expect_tile jpeg/gallery.png 0 480 360 "32 64 192"
expect_tile jpeg/gallery.png 5 480 360 "223 191 63"
"$gallery" -i blue.jpg -s 200x150 small >/dev/null || fail "effect-gallery -s 200x150 failed"
[ "$(size_of small/gallery.png)" = "$(sheet_size 200 150)" ] ||
    fail "-s 200x150: sheet of $(size_of small/gallery.png)"

# A video: its first frame, or the first at or after -ss.
"$gallery" -i red-then-blue.mp4 video >/dev/null || fail "effect-gallery on a video failed"
expect_tile video/gallery.png 0 480 270 "255 0 0"
"$gallery" -i red-then-blue.mp4 -ss 1.5 later >/dev/null || fail "effect-gallery -ss 1.5 failed"
expect_tile later/gallery.png 0 480 270 "0 0 255"

# Without -i, the generated frame at 480x270; its tiles are the same on
# every run but the oil painting's, which seeds itself with the time.
"$gallery" generated >/dev/null || fail "effect-gallery without -i failed"
[ "$(size_of generated/gallery.png)" = "$(sheet_size 480 270)" ] ||
    fail "generated frame: sheet of $(size_of generated/gallery.png)"
"$gallery" -s 640x480 generated >/dev/null || fail "effect-gallery -s 640x480 failed"
[ "$(size_of generated/gallery.png)" = "$(sheet_size 640 360)" ] ||
    fail "generated frame -s 640x480: sheet of $(size_of generated/gallery.png)"

# -list: an id and a name a line, from 1 up, and nothing written.
"$gallery" -list >list || fail "effect-gallery -list failed"
[ "$(head -n 2 list)" = "1 gray
2 oil painting" ] || fail "effect-gallery -list begins: $(head -n 2 list)"
[ "$(awk '$1 != NR' list)" = "" ] || fail "effect-gallery -list: ids out of order"
[ ! -e out ] || fail "effect-gallery -list wrote out/"

# Errors: exit status 1, a message naming the trouble, nothing written.
echo "not a picture" >text.png
ffmpeg -v error -f lavfi -i sine=duration=0.5 tone.wav || fail "no tone.wav"
while IFS='|' read -r args message; do
    # shellcheck disable=SC2086 # the arguments are words
    if "$gallery" errors $args >/dev/null 2>err; then
        fail "effect-gallery $args succeeded"
    else
        status=$?
    fi
    [ "$status" -eq 1 ] || fail "effect-gallery $args: exit status $status"
    grep -q -F -e "$message" err || fail "effect-gallery $args says: $(cat err)"
    [ ! -e errors ] || fail "effect-gallery $args wrote errors/"
done <<'CASES'
-i missing.png|cannot open missing.png: No such file or directory
-i text.png|cannot decode the picture in text.png
-i tone.wav|tone.wav holds no picture
-i red-then-blue.mp4 -ss 5|has no picture at or after the time given with -ss
-ss 1|-ss needs a picture given with -i
-s 8x8|invalid tile size '8x8'
-s 2000x1000|invalid tile size '2000x1000'
-i|missing argument for option '-i'
-x|unrecognized option '-x'
CASES

echo "gallery_test: ok"
