#!/bin/sh
# Asks whether a sanitizer's runtime works on this machine, with a program of
# a few lines built by the compiler the build uses ($CXX, else c++). Under an
# emulator such as qemu-user some do not: LeakSanitizer stops at exit there
# (it suspends threads as a debugger would), and ThreadSanitizer may not find
# the memory layout it needs.
#
#   probe-sanitizer.sh leaks    prints 1 when LeakSanitizer works, else 0
#                               (and on stderr why leak detection is off)
#   probe-sanitizer.sh thread   exits 0 when ThreadSanitizer works, else 1
#                               (and prints why its tests are skipped)
set -e

kind=${1:?usage: probe-sanitizer.sh leaks|thread}
cxx=${CXX:-c++}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '#include <cstdio>\nint main() { std::puts("ran"); return 0; }\n' >"$dir/probe.cpp"

case "$kind" in
leaks)
    "$cxx" -fsanitize=address "$dir/probe.cpp" -o "$dir/probe"
    if ASAN_OPTIONS=detect_leaks=1 "$dir/probe" >"$dir/out" 2>&1 && ! grep -q 'fatal error' "$dir/out"; then
        echo 1
    else
        echo "probe-sanitizer: LeakSanitizer does not work on this machine, so leak detection is off:" >&2
        grep -m1 -i 'sanitizer' "$dir/out" | sed 's/^/    /' >&2 || true
        echo 0
    fi
    ;;
thread)
    "$cxx" -fsanitize=thread "$dir/probe.cpp" -o "$dir/probe"
    if "$dir/probe" >"$dir/out" 2>&1 && grep -q '^ran$' "$dir/out"; then
        exit 0
    fi
    echo "tsan: skipped: ThreadSanitizer does not run on this machine:"
    grep -m1 -v '^ran$' "$dir/out" | sed 's/^/    /' || true
    exit 1
    ;;
*)
    echo "probe-sanitizer.sh: unknown kind '$kind' (leaks or thread)" >&2
    exit 2
    ;;
esac
