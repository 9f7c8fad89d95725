#!/bin/sh
# Runs the README's `make test` on other Debian platforms, each in a fresh
# root made with mmdebstrap from Debian's archive, exactly as a new user
# would: a clone of this repository's committed HEAD, then `make test`, which
# installs what it needs through apt-get. One summary line per platform.
#
#   debian13-amd64   Debian 13 (trixie), x86-64
#   testing-amd64    Debian testing, x86-64
#   debian12-arm64   Debian 12 (bookworm), aarch64, through qemu-user-static
#
# The base roots (mmdebstrap tarballs) and the downloaded packages are cached
# in $SPECIALEFFECT_PLATFORMS (default ~/.cache/specialeffect-platforms); each
# run unpacks a fresh root from its tarball there, and removes it afterwards
# unless KEEP_ROOT=1. `make clean-platforms` removes the whole cache.
#
# Usage: scripts/test-platforms.sh [platform...]      (default: all three)
#        scripts/test-platforms.sh --shell platform   (a shell in a fresh root)
#        scripts/test-platforms.sh --exec platform command...
# --exec is for working on a platform: it keeps a root per platform and
# checkout ($SPECIALEFFECT_PLATFORMS/dev/), copies the checkout's files as
# they are (committed or not, without build/) to /root/src in it and runs the
# command there; what the command builds stays for the next --exec.
# Needs root (mmdebstrap's root mode, chroot and mounts).
set -e

repo=$(cd "$(dirname "$0")/.." && pwd)
cache=${SPECIALEFFECT_PLATFORMS:-${XDG_CACHE_HOME:-$HOME/.cache}/specialeffect-platforms}
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
all="debian13-amd64 testing-amd64 debian12-arm64"

if [ "$(id -u)" -ne 0 ]; then
    echo "test-platforms: needs root (mmdebstrap, chroot and mounts)" >&2
    exit 1
fi

platform_suite() {
    case "$1" in
    debian13-amd64) echo trixie ;;
    testing-amd64) echo testing ;;
    debian12-arm64) echo bookworm ;;
    *) return 1 ;;
    esac
}

platform_arch() { echo "${1##*-}"; }

host_packages() {
    missing=""
    for pkg in "$@"; do
        if [ "$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null)" != installed ]; then
            missing="$missing $pkg"
        fi
    done
    if [ -n "$missing" ]; then
        echo "test-platforms: installing$missing"
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
    fi
}

# A foreign root runs through qemu-user-static, registered with the kernel's
# binfmt_misc (mounted here if the machine has not done so).
enable_emulation() {
    host_packages qemu-user-static binfmt-support
    if [ ! -e /proc/sys/fs/binfmt_misc/status ]; then
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    fi
    if [ ! -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]; then
        update-binfmts --enable qemu-aarch64 >/dev/null 2>&1 || true
    fi
    if [ ! -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ]; then
        echo "test-platforms: cannot register qemu-aarch64 with binfmt_misc" >&2
        return 1
    fi
}

# The base root: a minimal Debian with apt, git and certificates.
base_root() {
    name=$1
    tarball=$cache/$name.tar
    if [ -s "$tarball" ]; then
        return 0
    fi
    host_packages mmdebstrap
    # testing's Release file may be past its Valid-Until date on a mirror copy.
    echo "test-platforms: making the $name root ($tarball)"
    mmdebstrap --quiet --format=tar --variant=apt --architectures="$(platform_arch "$name")" \
        --aptopt='Acquire::Check-Valid-Until "false"' --include=ca-certificates,git,make \
        "$(platform_suite "$name")" "$tarball.part" "$mirror" >"$cache/$name.mmdebstrap.log" 2>&1 || {
        echo "test-platforms: mmdebstrap failed for $name, see $cache/$name.mmdebstrap.log" >&2
        rm -f "$tarball.part"
        return 1
    }
    mv "$tarball.part" "$tarball"
}

# Unpacks a fresh root with the project cloned into /root/specialeffect.
fresh_root() {
    name=$1
    root=$cache/run/$name
    rm -rf "$root"
    mkdir -p "$root" "$cache/apt-$name"
    tar -C "$root" -xf "$cache/$name.tar" || return 1
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    # Keep downloaded packages between runs.
    echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' >"$root/etc/apt/apt.conf.d/10keep-debs"
    echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/10valid-until"
    rm -f "$root/etc/apt/apt.conf.d/docker-clean"
    git clone --quiet --no-local "$repo" "$root/root/specialeffect" || return 1
}

# Runs a command in the root ROOT with ARCHIVES as its apt cache, in a mount
# namespace of its own so that every mount goes away with it.
in_root_at() {
    root=$1
    archives=$2
    shift 2
    unshare --mount --propagation private sh -c '
        root=$1; archives=$2; shift 2
        mount -t proc proc "$root/proc"
        mount --rbind /sys "$root/sys"
        mount --rbind /dev "$root/dev"
        mount -t tmpfs -o size=50% tmpfs "$root/tmp"
        mount --bind "$archives" "$root/var/cache/apt/archives"
        exec chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 \
            PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
    ' sh "$root" "$archives" "$@"
}

# The same in the fresh root of a platform.
in_root() {
    name=$1
    shift
    in_root_at "$cache/run/$name" "$cache/apt-$name" "$@"
}

# What the run did, from its log: each ctest run's counts under the heading
# make test printed before it, and every step that said it was skipped.
summary() {
    awk '
        /^== .* ==$/ { heading = $0; gsub(/^== | ==$/, "", heading); next }
        /tests passed, [0-9]+ tests failed out of/ {
            failed = $4; total = $NF
            sub(/^tests, /, "", heading); sub(/^vhook-transcode tests, /, "", heading)
            sub(/ build$/, "", heading)
            runs = runs (runs ? ", " : "") heading " " (total - failed) "/" total
        }
        /: skipped: / { skips = skips (skips ? "; " : "") $0 }
        END { printf "%s", (runs ? runs : "no test ran"); if (skips) printf " (%s)", skips }
    ' "$1"
}

run_platform() {
    name=$1
    platform_suite "$name" >/dev/null || {
        echo "test-platforms: unknown platform '$name' (one of: $all)" >&2
        return 2
    }
    case "$(platform_arch "$name")" in
    amd64) ;;
    *) enable_emulation || return 1 ;;
    esac
    base_root "$name" || return 1
    fresh_root "$name" || return 1
    log=$cache/logs/$name.log
    mkdir -p "$cache/logs"
    start=$(date +%s)
    status=0
    in_root "$name" sh -c 'cd /root/specialeffect && make test' >"$log" 2>&1 || status=$?
    seconds=$(($(date +%s) - start))
    versions=$(in_root "$name" sh -c \
        'printf "FFmpeg libavcodec %s, %s" "$(pkg-config --modversion libavcodec 2>/dev/null || echo -)" "$(g++ -dumpfullversion 2>/dev/null | sed "s/^/g++ /")"' 2>/dev/null || true)
    [ "${KEEP_ROOT:-0}" = 1 ] || rm -rf "$cache/run/$name"
    if [ $status -eq 0 ]; then
        echo "== $name ($versions): passed in ${seconds} s: $(summary "$log")"
    else
        echo "== $name ($versions): FAILED (status $status) in ${seconds} s: $(summary "$log"); log: $log"
        tail -n 30 "$log" | sed 's/^/   /'
    fi
    return $status
}

# A kept root for --exec, with the checkout's current files in /root/src.
dev_root() {
    name=$1
    dev=dev/$name-$(basename "$repo")
    root=$cache/$dev
    if [ ! -d "$root/root" ]; then
        base_root "$name" || return 1
        mkdir -p "$root" "$cache/apt-$name-$(basename "$repo")"
        tar -C "$root" -xf "$cache/$name.tar" || return 1
        cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
        echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' >"$root/etc/apt/apt.conf.d/10keep-debs"
        echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/10valid-until"
    fi
    mkdir -p "$root/root/src"
    # The checkout's files, tracked or new but not ignored, replace the copy's.
    find "$root/root/src" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
    (cd "$repo" && git ls-files -co --exclude-standard -z | xargs -0 tar -cf - --) |
        tar -C "$root/root/src" -xf -
}

if [ "$1" = --exec ]; then
    name=${2:?usage: test-platforms.sh --exec platform command...}
    shift 2
    platform_suite "$name" >/dev/null || { echo "test-platforms: unknown platform '$name'" >&2; exit 2; }
    case "$(platform_arch "$name")" in amd64) ;; *) enable_emulation ;; esac
    dev_root "$name"
    in_root_at "$cache/dev/$name-$(basename "$repo")" "$cache/apt-$name-$(basename "$repo")" \
        sh -c "cd /root/src && $*"
    exit $?
fi

if [ "$1" = --shell ]; then
    name=${2:?usage: test-platforms.sh --shell platform}
    case "$(platform_arch "$name")" in amd64) ;; *) enable_emulation ;; esac
    base_root "$name"
    fresh_root "$name"
    in_root "$name" /bin/bash -l || true
    [ "${KEEP_ROOT:-0}" = 1 ] || rm -rf "$cache/run/$name"
    exit 0
fi

mkdir -p "$cache"
status=0
for name in ${*:-$all}; do
    run_platform "$name" || status=1
done
exit $status
