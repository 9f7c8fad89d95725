/*
 * XORs every byte of a buffer with one key in place; on x86 the processor's flags pick a 32-byte
 * or 16-byte vector loop, and either hands its leftover bytes to the plain byte loop.
 */
#include "in_place_pass.h"

#include "cpu.h"

#if VE_ARCH_X86
#include <immintrin.h>
#endif

namespace {

void PlainPass(uint8_t *data, size_t bytes, uint8_t key)
{
    for (size_t i = 0; i < bytes; i++)
        data[i] ^= key;
}

#if VE_ARCH_X86
VE_AVX2 void Avx2Pass(uint8_t *data, size_t bytes, uint8_t key)
{
    const __m256i k = _mm256_set1_epi8(static_cast<char>(key));
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        __m256i *p = reinterpret_cast<__m256i *>(data + i);
        _mm256_storeu_si256(p, _mm256_xor_si256(_mm256_loadu_si256(p), k));
    }
    // The tail is 0 to 31 bytes: of 100, the loop above does 96 and this call the last 4.
    PlainPass(data + i, bytes - i, key);
}

// SSE2 is in every x86-64 processor.
void Sse2Pass(uint8_t *data, size_t bytes, uint8_t key)
{
    const __m128i k = _mm_set1_epi8(static_cast<char>(key));
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        __m128i *p = reinterpret_cast<__m128i *>(data + i);
        _mm_storeu_si128(p, _mm_xor_si128(_mm_loadu_si128(p), k));
    }
    PlainPass(data + i, bytes - i, key);
}
#endif

} // namespace

void InPlacePass(uint8_t *data, size_t bytes, uint8_t key)
{
#if VE_ARCH_X86
    // Tested before the call because AVX2 instructions fault on a processor without them.
    if (CpuFlags() & kCpuFlagAvx2)
        return Avx2Pass(data, bytes, key);
    return Sse2Pass(data, bytes, key);
#else
    PlainPass(data, bytes, key);
#endif
}
