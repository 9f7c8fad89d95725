#!/bin/sh
# Asks whether a sanitizer's runtime works on this machine, with a program of
# a few lines built by the compiler the build uses ($CXX, else c++). Under an
# emulator such as qemu-user some do not: LeakSanitizer stops at exit there
# (it suspends threads as a debugger would), and ThreadSanitizer's shadow
# memory costs ten times what it does on the real processor.
#
#   probe-sanitizer.sh leaks    prints 1 when LeakSanitizer works, else 0
#                               (and on stderr why leak detection is off)
#   probe-sanitizer.sh thread   exits 0 when ThreadSanitizer works within
#                               its usual memory, else 1 (and prints why
#                               its tests are skipped)
set -e

kind=${1:?usage: probe-sanitizer.sh leaks|thread}
cxx=${CXX:-c++}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

case "$kind" in
leaks)
    printf '#include <cstdio>\nint main() { std::puts("ran"); }\n' >"$dir/probe.cpp"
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
    # A thread writes 64 MB. ThreadSanitizer's shadow of it costs a few times
    # that in memory; an emulator that commits the whole shadow needs ten times
    # more, which the tests, run side by side, do not get.
    cat >"$dir/threads.cpp" <<'PROBE'
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <thread>
int main()
{
    char *p = static_cast<char *>(std::malloc(64 << 20));
    std::thread t([p] { std::memset(p, 1, 64 << 20); });
    t.join();
    std::free(p);
    struct rusage use;
    getrusage(RUSAGE_SELF, &use);
    std::printf("ran %ld\n", use.ru_maxrss / 1024);
}
PROBE
    "$cxx" -fsanitize=thread -O1 -pthread "$dir/threads.cpp" -o "$dir/probe"
    if "$dir/probe" >"$dir/out" 2>&1 && grep -q '^ran ' "$dir/out"; then
        megabytes=$(sed -n 's/^ran //p' "$dir/out")
        if [ "$megabytes" -le 1024 ]; then
            exit 0
        fi
        echo "tsan: skipped: ThreadSanitizer's shadow of 64 MB written by a thread takes" \
            "$megabytes MB of memory on this machine (an emulator such as qemu-user commits" \
            "all of it), more than its tests can have side by side"
        exit 1
    fi
    echo "tsan: skipped: ThreadSanitizer does not run on this machine:"
    grep -m1 -v '^ran ' "$dir/out" | sed 's/^/    /' || true
    exit 1
    ;;
*)
    echo "probe-sanitizer.sh: unknown kind '$kind' (leaks or thread)" >&2
    exit 2
    ;;
esac
