#!/bin/sh
# Makes the tracking tests' clips in DIR: the skimage photographs, a face
# moving along a known path with every disturbance (moving.mkv), and one
# that leaves the frame and comes back (leave.mkv), each with its truth.
set -e
make_clip=${1:?usage: make-clips.sh MAKE_TRACK_CLIP TRACK_PHOTOS_SH DIR}
photos_sh=${2:?}
dir=${3:?}
sh "$photos_sh" "$dir/photos"
[ -s "$dir/moving.truth" ] || "$make_clip" -photos "$dir/photos" -t 3 "$dir/moving.mkv"
[ -s "$dir/leave.truth" ] || "$make_clip" -photos "$dir/photos" -t 3 -leave "$dir/leave.mkv"
