#!/bin/sh
# Puts the photographs of the tracking clips (astronaut.png, coffee.png,
# chelsea.png, from Debian's python3-skimage) into DIR. They are taken from
# the installed package when there is one, otherwise from the package file
# that apt-get downloads (no installation, no root needed).
set -e
dir=${1:?usage: track-photos.sh DIR}
photos="astronaut.png coffee.png chelsea.png"
mkdir -p "$dir"
have_all() {
    for p in $photos; do [ -s "$1/$p" ] || return 1; done
}
have_all "$dir" && exit 0
installed=/usr/lib/python3/dist-packages/skimage/data
if ! have_all "$installed"; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    (cd "$work" && apt-get download python3-skimage >/dev/null 2>&1) || {
        echo "track-photos.sh: apt-get download python3-skimage failed (no package lists? run apt-get update)" >&2
        exit 1
    }
    dpkg-deb -x "$work"/python3-skimage_*.deb "$work/x"
    installed="$work/x/usr/lib/python3/dist-packages/skimage/data"
    have_all "$installed" || { echo "track-photos.sh: python3-skimage has no $photos" >&2; exit 1; }
fi
for p in $photos; do cp "$installed/$p" "$dir/$p.part" && mv "$dir/$p.part" "$dir/$p"; done
