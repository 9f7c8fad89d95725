// The one source of the CPU flags that choose the engine's kernels, and the
// attributes the x86 kernels are built with.
//
// Each family of kernels has a table of function pointers (videoeffect_dsp.h)
// that its Init function fills with the plain C kernels and then, level by
// level, with the kernels of every extension in the flags it is given. The
// effect methods call only through the table for CpuFlags(). Tests lower the
// flags with SetCpuFlagsMask to run every level the processor has.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#define VE_ARCH_X86 1
#else
#define VE_ARCH_X86 0
#endif

#if VE_ARCH_X86
#include <immintrin.h>

// A function built for one extension; only a table filled for a flag that
// includes the extension points at it.
#define VE_SSSE3 __attribute__((target("ssse3")))
#define VE_AVX2 __attribute__((target("avx2")))
#define VE_AVX512VBMI __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))
#endif

// The flag bits, one per extension that a kernel is written for.
constexpr unsigned kCpuFlagSsse3 = 1u << 0;
constexpr unsigned kCpuFlagAvx2 = 1u << 1;
// AVX-512 with its byte instructions (BW) and byte permutes (VBMI).
constexpr unsigned kCpuFlagAvx512Vbmi = 1u << 2;
constexpr unsigned kCpuFlagsAll = kCpuFlagSsse3 | kCpuFlagAvx2 | kCpuFlagAvx512Vbmi;

// The levels, lowest first: the flags a processor of each level has. A
// processor with AVX2 has SSSE3 too, and one with AVX-512 VBMI AVX2.
struct CpuLevel {
    const char *name;
    unsigned flags;
};
inline constexpr CpuLevel kCpuLevels[] = {
    {"plain", 0},
    {"ssse3", kCpuFlagSsse3},
    {"avx2", kCpuFlagSsse3 | kCpuFlagAvx2},
    {"avx512vbmi", kCpuFlagSsse3 | kCpuFlagAvx2 | kCpuFlagAvx512Vbmi},
};

// What this processor has (and its system enables), asked once.
unsigned DetectedCpuFlags();

// The flags the kernels are chosen by: DetectedCpuFlags() less what the mask
// takes away.
unsigned CpuFlags();

// Keeps only the flags in mask from now on; kCpuFlagsAll, the start value,
// keeps everything detected. For tests and benchmarks: the module never
// calls it. Tables already handed out stay valid.
void SetCpuFlagsMask(unsigned mask);
