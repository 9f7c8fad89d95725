#!/bin/sh
# Runs the engine's test programs (the kernel comparisons, the effect and
# engine tests and the checksum table) on emulated older x86-64 processors
# with Debian's qemu-user: qemu64 (no SSSE3: the plain kernels), Nehalem
# (SSSE3) and SandyBridge (AVX but no AVX2: SSSE3 again). Each processor's
# line says which kernel levels the tests found on it.
#
# The mosaic's out-of-memory test is left out: it limits the address space of
# its process, which here is the emulator's.
#
# Usage: scripts/test-cpus.sh <release build directory>
set -e

build=${1:?usage: test-cpus.sh <release build directory>}
qemu=${QEMU_X86_64:-qemu-x86_64}
case "$(uname -m)" in
x86_64) ;;
*)
    echo "test-cpus: skipped: the emulated x86-64 processors apply to an x86-64 build, this one is $(uname -m)"
    exit 0
    ;;
esac
if ! command -v "$qemu" >/dev/null 2>&1; then
    echo "test-cpus: $qemu is missing (Debian package qemu-user)" >&2
    exit 1
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

run_cpu() {
    cpu=$1
    for test in checkasm/checkasm_tests engine/engine_tests effects/golden_tests \
        effects/effects_tests; do
        if ! "$qemu" -cpu "$cpu" "$build/tests/$test" --gtest_brief=1 \
            --gtest_filter=-Mosaic.RefusesAndLeavesThePictureWhenTheRowTableCannotBeAllocated \
            >>"$logs/$cpu" 2>&1; then
            echo "FAILED: $test" >>"$logs/$cpu"
            return 1
        fi
    done
}

status=0
pids=""
for cpu in qemu64 Nehalem SandyBridge; do
    run_cpu "$cpu" &
    pids="$pids $!"
done
for pid in $pids; do
    wait "$pid" || status=1
done
for cpu in qemu64 Nehalem SandyBridge; do
    levels=$(sed -n 's/^levels of this processor: //p' "$logs/$cpu")
    if grep -q '^FAILED' "$logs/$cpu"; then
        echo "== $cpu (kernels: $levels): FAILED"
        cat "$logs/$cpu"
    else
        echo "== $cpu (kernels: $levels): passed"
    fi
done
exit $status
