#!/bin/sh
# Installs the Debian packages that building and testing need, where missing.
# As root it runs apt-get itself; otherwise it names the command to run.
set -e

PACKAGES="
g++
make
cmake
pkg-config
libavutil-dev
libavcodec-dev
libavformat-dev
libavdevice-dev
libswscale-dev
libswresample-dev
libgtest-dev
libbenchmark-dev
ffmpeg
frei0r-plugins-dev
frei0r-plugins
gstreamer1.0-tools
gstreamer1.0-plugins-base
gstreamer1.0-plugins-bad
melt
libxml2-utils
clang
libclang-rt-dev
dpkg-dev
file
groff-base
parallel
libopencv-dev
libopencv-contrib-dev
"

# On x86-64 the engine's tests also run on emulated older processors
# (qemu-user) and its sources are compiled for aarch64; elsewhere the native
# build is the only one.
case "$(dpkg --print-architecture)" in
amd64) PACKAGES="$PACKAGES qemu-user g++-aarch64-linux-gnu" ;;
esac

missing=""
for pkg in $PACKAGES; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
    if [ "$status" != "installed" ]; then
        missing="$missing $pkg"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages:$missing. Install them with: sudo apt-get install -y$missing" >&2
    exit 1
fi

echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends $missing
