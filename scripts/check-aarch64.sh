#!/bin/sh
# Compiles the effect engine, the frame-hook module's and the frei0r plugin's
# sources for aarch64 with Debian's cross compiler (g++-aarch64-linux-gnu),
# warnings as errors: the plain kernels must build, and nothing x86-only may
# leak out of the videoeffect_*_x86.cpp files, which are left out as CMake
# leaves them out. frei0r.h, which lies in /usr/include with the host's own
# headers, is reached through a directory that holds it alone.
#
# Debian installs FFmpeg's headers under /usr/include/x86_64-linux-gnu. They
# are the same on every architecture (avconfig.h says little-endian with fast
# unaligned access, true of aarch64 too), so they are searched after the cross
# compiler's own system headers, never before them.
#
# Usage: scripts/check-aarch64.sh [object directory, default build/aarch64]
set -e

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/aarch64}
cxx=${AARCH64_CXX:-aarch64-linux-gnu-g++}
if [ "$(uname -m)" = aarch64 ] && [ -z "${AARCH64_CXX:-}" ]; then
    echo "check-aarch64: skipped: this machine builds and tests for aarch64 natively"
    exit 0
fi
ffmpeg_headers=/usr/include/x86_64-linux-gnu

if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "check-aarch64: $cxx is missing (Debian package g++-aarch64-linux-gnu)" >&2
    exit 1
fi

mkdir -p "$out/frei0r-include"
ln -sf /usr/include/frei0r.h "$out/frei0r-include/frei0r.h"
count=0
for src in "$root"/src/vhook/specialeffect/*.cpp "$root"/src/picture/*.cpp \
    "$root"/src/frei0r-specialeffect/*.cpp; do
    case "$src" in
    *_x86.cpp) continue ;;
    esac
    "$cxx" -std=c++17 -O2 -Wall -Wextra -Werror -ffp-contract=off -fvisibility=hidden \
        -I"$root/src/vhook/specialeffect" -I"$root/src/vhook/include" -I"$root/src/picture" \
        -I"$root/src/frei0r-specialeffect" -I"$out/frei0r-include" \
        -idirafter "$ffmpeg_headers" -c "$src" -o "$out/$(basename "$src" .cpp).o"
    count=$((count + 1))
done
echo "check-aarch64: $count sources compiled for aarch64 with $cxx"
