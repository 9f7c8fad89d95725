/*
 * Detects the processor's vector extensions once, then filters them on each query through a
 * process-wide mask.
 */
#include "cpu.h"

#include <atomic>

namespace {

std::atomic<unsigned> g_mask{kCpuFlagsAll};

} // namespace

unsigned DetectedCpuFlags()
{
    static const unsigned flags = [] {
        unsigned f = 0;
#if VE_ARCH_X86
        // The compiler's checks include the system's enabling of the AVX and
        // AVX-512 states.
        __builtin_cpu_init();
        if (__builtin_cpu_supports("ssse3"))
            f |= kCpuFlagSsse3;
        if (__builtin_cpu_supports("avx2"))
            f |= kCpuFlagAvx2;
        // BW without VBMI, or both without AVX2, leaves this flag unset.
        if ((f & kCpuFlagAvx2) && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vbmi"))
            f |= kCpuFlagAvx512Vbmi;
#endif
        return f;
    }();
    return flags;
}

// Relaxed order is enough because the mask is a lone value that publishes no other data.
unsigned CpuFlags() { return DetectedCpuFlags() & g_mask.load(std::memory_order_relaxed); }

void SetCpuFlagsMask(unsigned mask) { g_mask.store(mask, std::memory_order_relaxed); }
