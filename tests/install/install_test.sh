#!/bin/sh
# make install and make uninstall as a user runs them, into a scratch DESTDIR
# with PREFIX=/usr: what make install would run, the files it installs, the
# exports of libspecialeffect, programs built against the installed prefix
# with pkg-config and with the CMake package, the manual pages against the
# options the installed programs and module know, and an uninstall that
# leaves nothing behind but what someone else put there.
#
#   sh install_test.sh BUILD_DIR SOURCE_DIR MODULE_OPTIONS
set -e

build=$1
source=$2
module_options=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
. "$source/tests/install/lib.sh"

export SPECIALEFFECT_INSTALL_LISTS="$tmp/lists"
installer="$source/scripts/install-tree.sh"
root="$tmp/root"
prefix="$root/usr"

# What make install runs: a build of the installed targets and the copy; no
# package manager, no tests.
unset MAKEFLAGS MFLAGS MAKELEVEL
plan=$(make -C "$source" -n install PREFIX=/usr DESTDIR="$root")
case $plan in
*install-deps* | *apt-get* | *ctest*) fail "make install would run: $plan" ;;
esac
case $plan in
*"--target installable"*) ;;
*) fail "make install does not build the target installable only: $plan" ;;
esac

DESTDIR="$root" sh "$installer" install "$build" /usr >/dev/null

# The files, but the headers, which the programs below show to be complete.
# The CMake package's targets file for the tree's build type is named after it.
config=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" | tr '[:upper:]' '[:lower:]')
expected="./bin/effect-gallery
./bin/vhook-track
./bin/vhook-transcode
./lib/cmake/specialeffect/specialeffect-config-version.cmake
./lib/cmake/specialeffect/specialeffect-config.cmake
./lib/cmake/specialeffect/specialeffect-targets-${config:-noconfig}.cmake
./lib/cmake/specialeffect/specialeffect-targets.cmake
./lib/frei0r-1/specialeffect.so
./lib/libspecialeffect.so
./lib/libspecialeffect.so.1
./lib/libspecialeffect.so.1.0.0
./lib/pkgconfig/specialeffect.pc
./lib/vhook/videoeffect.so
./share/kdenlive/effects/frei0r_specialeffect.xml
./share/man/man1/effect-gallery.1.gz
./share/man/man1/vhook-track.1.gz
./share/man/man1/vhook-transcode.1.gz
./share/man/man7/videoeffect.so.7.gz"
# With tracking, the trackers' module that vhook-transcode loads.
tracking=$(sed -n 's/^SPECIALEFFECT_HAVE_TRACKING:INTERNAL=//p' "$build/CMakeCache.txt")
if [ "$tracking" = ON ]; then
    expected=$(printf '%s\n%s\n' "$expected" ./lib/specialeffect/specialeffect-tracking.so | sort)
fi
actual=$(cd "$prefix" && find . ! -type d ! -path './include/*' | sort)
same_lists "make install PREFIX=/usr: the installed files" "$expected" "$actual"
[ -f "$prefix/include/specialeffect/videoeffect.h" ] || fail "no include/specialeffect/videoeffect.h"

# libspecialeffect: its SONAME, and no symbol but those of CVideoEffect.
readelf -d "$prefix/lib/libspecialeffect.so.1" | grep -q 'SONAME.*\[libspecialeffect\.so\.1\]' ||
    fail "libspecialeffect.so.1 has not the SONAME libspecialeffect.so.1"
others=$(nm -D --defined-only "$prefix/lib/libspecialeffect.so.1" | c++filt |
    awk '$2 != "A" { $1 = ""; $2 = ""; print }' |
    grep -v -E '^  (CVideoEffect::|vtable for CVideoEffect|typeinfo (name )?for CVideoEffect)' || true)
[ -z "$others" ] || fail "libspecialeffect.so.1 exports more than CVideoEffect: $others"

check_pkg_config_program "$prefix"

cmake -S "$source/tests/install/cmake_user" -B "$tmp/cmake_user" \
    -DCMAKE_PREFIX_PATH="$prefix" >"$tmp/cmake.log" 2>&1 &&
    cmake --build "$tmp/cmake_user" >>"$tmp/cmake.log" 2>&1 ||
    { cat "$tmp/cmake.log" >&2; fail "engine_user.cpp does not build with find_package(specialeffect)"; }
"$tmp/cmake_user/engine_user" >/dev/null || fail "engine_user built with the CMake package fails"

# The manual pages render without a warning; vhook-transcode(1) lists
# exactly the options of the
# installed program's -h, videoeffect.so(7) exactly the module's option table
# (and "--", which ends the words).
for page in "$prefix"/share/man/man*/*; do
    man_text "$page" >/dev/null
done
same_lists "vhook-transcode(1) and vhook-transcode -h list different options" \
    "$("$prefix/bin/vhook-transcode" -h | usage_options)" \
    "$(page_options "$prefix/share/man/man1/vhook-transcode.1.gz")"
same_lists "videoeffect.so(7) and the module's option table list different options" \
    "$( ("$module_options" "$prefix/lib/vhook/videoeffect.so" && echo --) | sort -u)" \
    "$(page_options "$prefix/share/man/man7/videoeffect.so.7.gz")"
same_lists "vhook-track(1) and vhook-track -h list different options" \
    "$("$prefix/bin/vhook-track" -h | usage_options)" \
    "$(page_options "$prefix/share/man/man1/vhook-track.1.gz")"
same_lists "effect-gallery(1) and effect-gallery -h list different options" \
    "$("$prefix/bin/effect-gallery" -h | usage_options)" \
    "$(page_options "$prefix/share/man/man1/effect-gallery.1.gz")"

# The effects that the installed videoeffect.so(7) and Kdenlive panel offer
# are those that the installed effect-gallery lists: "id<TAB>name" rows of the
# page's EFFECTS table, the panel's "id name" choices.
"$prefix/bin/effect-gallery" -list >"$tmp/effects"
same_lists "videoeffect.so(7)'s EFFECTS table and effect-gallery -list differ" \
    "$(sed 's/ /\t/' "$tmp/effects")" \
    "$(zcat "$prefix/share/man/man7/videoeffect.so.7.gz" | sed -n 's/\tT{$//p')"
same_lists "the Kdenlive panel and effect-gallery -list offer different effects" \
    "$(cat "$tmp/effects")" \
    "$(sed -n 's|.*<paramlistdisplay>\(.*\)</paramlistdisplay>.*|\1|p' \
        "$prefix/share/kdenlive/effects/frei0r_specialeffect.xml" | tr ',' '\n')"

# The installed vhook-transcode finds the trackers' module beside itself
# (lib/specialeffect), and tracks.
if [ "$tracking" = ON ]; then
    "$prefix/bin/vhook-transcode" -h | grep -q '^This build: tracking built in, with OpenCV .*; trackers: ' ||
        fail "the installed vhook-transcode -h says: $("$prefix/bin/vhook-transcode" -h | tail -n 1)"
    (cd "$tmp" && "$prefix/bin/vhook-transcode" -y -nostats -loglevel error -f lavfi \
        -i testsrc=size=160x120:rate=25:duration=0.4 -hook_track 40:30:40:40 \
        -vhook 'videoeffect.so -effectcount 1 -effectarray 5' -f null - 2>"$tmp/err") ||
        fail "the installed vhook-transcode does not track: $(cat "$tmp/err")"
fi

# make uninstall removes every file and every directory the install made:
# here the whole DESTDIR.
DESTDIR="$root" sh "$installer" uninstall "$build" /usr >/dev/null
[ ! -e "$root" ] || fail "make uninstall left: $(find "$root")"
if DESTDIR="$root" sh "$installer" uninstall "$build" /usr 2>"$tmp/err"; then
    fail "a second make uninstall succeeded"
fi
grep -q 'nothing to uninstall' "$tmp/err" || fail "a second make uninstall says: $(cat "$tmp/err")"

# Installed twice, one uninstall removes it all; a file of someone else's in
# one of the install's directories stays, with its directories.
DESTDIR="$root" sh "$installer" install "$build" /usr >/dev/null
DESTDIR="$root" sh "$installer" install "$build" /usr >/dev/null
touch "$prefix/lib/vhook/other.so"
if DESTDIR="$root" sh "$installer" uninstall "$build" /usr >"$tmp/out"; then
    fail "make uninstall did not report the directory it kept"
fi
grep -q "kept $prefix/lib/vhook" "$tmp/out" || fail "make uninstall says: $(cat "$tmp/out")"
same_lists "make uninstall removed another file or left one of its own" \
    "$prefix/lib/vhook/other.so" "$(find "$root" ! -type d)"

echo "install_test: ok"
