// PackDsp's x86 kernels: BGRA <-> BGR24 by byte shuffles. SSSE3 moves 16
// pixels a step (four 16-byte BGRA registers against three BGR24 ones, joined
// with byte shifts); AVX2 eight pixels a register, the 12 bytes of each lane
// brought together across lanes by a dword permutation. Neither reads or
// writes a byte outside its pixels; the last pixels go the plain way.
#include "videoeffect_dsp.h"
#include "videoeffect_pack_reference.h"

namespace pack {
namespace {

// Four BGRA pixels -> their 12 colour bytes, low in the register.
#define PACK_DROP_ALPHA 0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1
// 12 colour bytes, low in the register -> four pixels with a zero fourth byte.
#define PACK_ADD_ALPHA 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1
constexpr uint32_t kAlpha = 0xFF000000u;

VE_SSSE3 inline __m128i Load(const uint8_t *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

VE_SSSE3 inline void Store(uint8_t *p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

VE_SSSE3 void BgraToBgrSsse3(const uint8_t *bgra, uint8_t *bgr, int count)
{
    const __m128i drop = _mm_setr_epi8(PACK_DROP_ALPHA);
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const uint8_t *in = bgra + 4 * i;
        const __m128i s0 = _mm_shuffle_epi8(Load(in), drop);
        const __m128i s1 = _mm_shuffle_epi8(Load(in + 16), drop);
        const __m128i s2 = _mm_shuffle_epi8(Load(in + 32), drop);
        const __m128i s3 = _mm_shuffle_epi8(Load(in + 48), drop);
        uint8_t *out = bgr + 3 * i;
        Store(out, _mm_or_si128(s0, _mm_slli_si128(s1, 12)));
        Store(out + 16, _mm_or_si128(_mm_srli_si128(s1, 4), _mm_slli_si128(s2, 8)));
        Store(out + 32, _mm_or_si128(_mm_srli_si128(s2, 8), _mm_slli_si128(s3, 4)));
    }
    BgraToBgr(bgra + 4 * i, bgr + 3 * i, count - i);
}

VE_SSSE3 void BgrToBgraSsse3(const uint8_t *bgr, const uint8_t *alpha, uint8_t *out, int count)
{
    const __m128i add = _mm_setr_epi8(PACK_ADD_ALPHA);
    const __m128i keep = _mm_set1_epi32(static_cast<int>(kAlpha));
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const uint8_t *in = bgr + 3 * i;
        const __m128i l0 = Load(in), l1 = Load(in + 16), l2 = Load(in + 32);
        const __m128i colour[4] = {l0, _mm_alignr_epi8(l1, l0, 12), _mm_alignr_epi8(l2, l1, 8),
                                   _mm_srli_si128(l2, 4)};
        for (int k = 0; k < 4; k++) {
            const size_t at = 4 * static_cast<size_t>(i) + 16 * k;
            const __m128i a = _mm_and_si128(Load(alpha + at), keep);
            Store(out + at, _mm_or_si128(_mm_shuffle_epi8(colour[k], add), a));
        }
    }
    BgrToBgra(bgr + 3 * i, alpha + 4 * i, out + 4 * i, count - i);
}

VE_AVX2 void BgraToBgrAvx2(const uint8_t *bgra, uint8_t *bgr, int count)
{
    const __m256i drop = _mm256_setr_epi8(PACK_DROP_ALPHA, PACK_DROP_ALPHA);
    const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bgra + 4 * i));
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(in, drop), together);
        uint8_t *out = bgr + 3 * i;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm256_castsi256_si128(packed));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 16),
                         _mm256_extracti128_si256(packed, 1));
    }
    BgraToBgr(bgra + 4 * i, bgr + 3 * i, count - i);
}

VE_AVX2 void BgrToBgraAvx2(const uint8_t *bgr, const uint8_t *alpha, uint8_t *out, int count)
{
    const __m256i add = _mm256_setr_epi8(PACK_ADD_ALPHA, PACK_ADD_ALPHA);
    const __m256i apart = _mm256_setr_epi32(0, 1, 2, 2, 3, 4, 5, 5);
    const __m256i keep = _mm256_set1_epi32(static_cast<int>(kAlpha));
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const uint8_t *in = bgr + 3 * i;
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        const __m128i high = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(in + 16));
        const __m256i colour = _mm256_permutevar8x32_epi32(
            _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1), apart);
        auto *at = reinterpret_cast<__m256i *>(out + 4 * i);
        const __m256i a = _mm256_and_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(alpha + 4 * i)), keep);
        _mm256_storeu_si256(at, _mm256_or_si256(_mm256_shuffle_epi8(colour, add), a));
    }
    BgrToBgra(bgr + 3 * i, alpha + 4 * i, out + 4 * i, count - i);
}

#undef PACK_DROP_ALPHA
#undef PACK_ADD_ALPHA

} // namespace
} // namespace pack

void InitPackDspX86(PackDsp *dsp, unsigned flags)
{
    if (flags & kCpuFlagSsse3) {
        dsp->bgra_to_bgr = pack::BgraToBgrSsse3;
        dsp->bgr_to_bgra = pack::BgrToBgraSsse3;
    }
    if (flags & kCpuFlagAvx2) {
        dsp->bgra_to_bgr = pack::BgraToBgrAvx2;
        dsp->bgr_to_bgra = pack::BgrToBgraAvx2;
    }
}
