// The vector extensions the engine's fast loops are built for, and whether
// this processor has them. Each fast loop is compiled for its extension with
// one of the attributes below and chosen at run time, so the library runs on
// any x86-64 processor (and elsewhere with the plain loops alone).
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// One function built for one extension; the caller checks CpuHas*() first.
#define VE_SSSE3 __attribute__((target("ssse3")))
#define VE_AVX2 __attribute__((target("avx2")))

// A plain loop built for an extension and for the baseline; the dynamic loader
// picks one when the library is loaded.
#define VE_CLONES_AVX __attribute__((target_clones("avx", "default")))
#define VE_CLONES_AVX2 __attribute__((target_clones("avx2", "default")))

// Asked once, on first use.
inline bool CpuHasSsse3()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}

inline bool CpuHasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#else
#define VE_CLONES_AVX
#define VE_CLONES_AVX2
#endif
