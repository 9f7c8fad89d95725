#!/bin/sh
# The Debian package of the build tree, as make deb makes it: its file list,
# its Depends field against the shared libraries its programs need, and its
# contents unpacked into a scratch root (dpkg-deb -x): vhook-transcode runs a
# clip through the module it finds beside itself, ffmpeg finds the frei0r
# plugin through FREI0R_PATH, effect-gallery runs, and a program builds
# against the package's library with pkg-config.
#
#   sh deb_test.sh BUILD_DIR SOURCE_DIR
set -e

build=$1
source=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$source/tests/install/lib.sh"

cpack --config "$build/CPackConfig.cmake" -B "$tmp/packages" >"$tmp/cpack.log" 2>&1 ||
    { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$tmp"/packages/specialeffect_*.deb)

# The paths that the hosts look in: the module where vhook-transcode looks
# for a bare name (../lib/vhook beside its bin directory), the plugin where
# Debian's ffmpeg, melt and GStreamer look.
files=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
for path in ./usr/bin/vhook-transcode ./usr/bin/vhook-track ./usr/bin/effect-gallery ./usr/lib/vhook/videoeffect.so \
    ./usr/lib/frei0r-1/specialeffect.so ./usr/lib/libspecialeffect.so.1 \
    ./usr/lib/libspecialeffect.so ./usr/include/specialeffect/videoeffect.h \
    ./usr/lib/pkgconfig/specialeffect.pc ./usr/lib/cmake/specialeffect/specialeffect-config.cmake \
    ./usr/share/man/man1/vhook-transcode.1.gz ./usr/share/man/man1/vhook-track.1.gz \
    ./usr/share/man/man1/effect-gallery.1.gz \
    ./usr/share/man/man7/videoeffect.so.7.gz ./usr/share/kdenlive/effects/frei0r_specialeffect.xml; do
    printf '%s\n' "$files" | grep -q -x -F "$path" || fail "the package has no $path"
done
if grep -q '^SPECIALEFFECT_HAVE_TRACKING:INTERNAL=ON$' "$build/CMakeCache.txt"; then
    printf '%s\n' "$files" | grep -q -x -F ./usr/lib/specialeffect/specialeffect-tracking.so ||
        fail "the package has no ./usr/lib/specialeffect/specialeffect-tracking.so"
fi
outside=$(printf '%s\n' "$files" | grep -v -E '^\./(usr/.*)?$' || true)
[ -z "$outside" ] || fail "the package installs outside /usr: $outside"

# Depends: every shared library that a program or library of the package
# needs, by the Debian package that holds it.
dpkg-deb -x "$deb" "$tmp/root"
prefix="$tmp/root/usr"
depends=$(dpkg-deb -f "$deb" Depends)
needed=$(for elf in "$prefix"/bin/* "$prefix"/lib/vhook/*.so "$prefix"/lib/frei0r-1/*.so \
    "$prefix"/lib/libspecialeffect.so.1 "$prefix"/lib/specialeffect/*.so; do
    [ -e "$elf" ] || continue
    readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
done | sort -u)
for library in $needed; do
    [ -e "$prefix/lib/$library" ] && continue
    owners=$(dpkg -S "*/$library" 2>/dev/null | cut -d: -f1 | sort -u)
    [ -n "$owners" ] || fail "no installed package holds $library"
    found=no
    for owner in $owners; do
        case "$depends," in "$owner "* | "$owner,"* | *", $owner "* | *", $owner,"*) found=yes ;; esac
    done
    [ "$found" = yes ] || fail "Depends has none of '$owners' for $library: $depends"
done

# The programs from the unpacked package. The luma of one pixel of a black
# clip through the invert effect tells that the effect ran.
first_luma() {
    ffmpeg -v error -i "$1" -frames:v 1 -vf format=gray,crop=1:1:8:8 -f rawvideo - |
        od -An -tu1 | tr -d ' '
}
clip="color=black:size=64x48:rate=25:duration=0.2"
mkdir "$tmp/work"
(cd "$tmp/work" && "$prefix/bin/vhook-transcode" -y -nostats -loglevel error -f lavfi -i "$clip" \
    -vhook 'videoeffect.so -effectcount 1 -effectarray 5' -c:v ffv1 inverted.nut 2>"$tmp/err") ||
    fail "vhook-transcode from the package failed: $(cat "$tmp/err")"
luma=$(first_luma "$tmp/work/inverted.nut")
[ "$luma" -ge 230 ] || fail "vhook-transcode with the package's module: luma $luma, not white"

FREI0R_PATH="$prefix/lib/frei0r-1" ffmpeg -v error -f lavfi -i "$clip" \
    -vf 'frei0r=specialeffect:5' -c:v ffv1 "$tmp/work/plugin.nut" ||
    fail "ffmpeg does not run the package's plugin through FREI0R_PATH"
luma=$(first_luma "$tmp/work/plugin.nut")
[ "$luma" -ge 230 ] || fail "ffmpeg with the package's plugin: luma $luma, not white"

"$prefix/bin/effect-gallery" -s 64x36 "$tmp/gallery" >/dev/null &&
    [ -s "$tmp/gallery/gallery.png" ] || fail "effect-gallery from the package failed"

# The description names the effects that the package's programs know.
effects=$("$prefix/bin/effect-gallery" -list | cut -d' ' -f2- | paste -sd, | sed 's/,/, /g')
count=$("$prefix/bin/effect-gallery" -list | wc -l)
dpkg-deb -f "$deb" Description | grep -q -F "$count picture effects ($effects)" ||
    fail "the package's description does not name the $count effects: $(dpkg-deb -f "$deb" Description)"

check_pkg_config_program "$prefix"
man_text "$prefix/share/man/man1/vhook-transcode.1.gz" >/dev/null

echo "deb_test: ok"
