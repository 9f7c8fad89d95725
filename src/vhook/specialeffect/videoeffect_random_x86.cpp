// RandomDsp's x86 kernel: in AVX2 the plugin's generator eight draws at a
// time, the hash's multiplications in 32-bit lanes (SSSE3 has no 32-bit
// multiply; the plain kernel, which the compiler vectorises for the
// baseline, serves there).
#include "videoeffect_dsp.h"
#include "videoeffect_random_reference.h"

namespace randomness {
namespace {

VE_AVX2 inline __m256i XorShift(__m256i x, int shift)
{
    return _mm256_xor_si256(x, _mm256_srli_epi32(x, shift));
}

VE_AVX2 void CounterValuesAvx2(uint32_t *out, int count, uint32_t key, uint32_t first)
{
    const __m256i golden = _mm256_set1_epi32(static_cast<int>(0x9E3779B9u));
    const __m256i m1 = _mm256_set1_epi32(static_cast<int>(0x21F0AAADu));
    const __m256i m2 = _mm256_set1_epi32(static_cast<int>(0x735A2D97u));
    const __m256i k = _mm256_set1_epi32(static_cast<int>(key));
    const __m256i eight = _mm256_set1_epi32(8);
    __m256i n = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(first)),
                                 _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256i x = _mm256_add_epi32(k, _mm256_mullo_epi32(n, golden));
        x = _mm256_mullo_epi32(XorShift(x, 16), m1);
        x = _mm256_mullo_epi32(XorShift(x, 15), m2);
        x = _mm256_srli_epi32(XorShift(x, 15), 1);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), x);
        n = _mm256_add_epi32(n, eight);
    }
    CounterValues(out + i, count - i, key, first + static_cast<uint32_t>(i));
}

} // namespace
} // namespace randomness

void InitRandomDspX86(RandomDsp *dsp, unsigned flags)
{
    if (flags & kCpuFlagAvx2)
        dsp->counter_values = randomness::CounterValuesAvx2;
}
