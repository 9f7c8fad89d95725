// The colour adjustment's AVX2 kernels: the luma formula on eight samples at
// once with the very same single-precision operations (there is no fused
// multiply-add: -ffp-contract=off), and the chroma formula in single
// precision where that is exact. With AVX-512 VBMI, the terms' table itself,
// 64 samples at a time. Each row's last samples go through the table.
#include "videoeffect_color_reference.h"
#include "videoeffect_dsp.h"

namespace color {
namespace {

VE_AVX2 inline __m128i Load8(const uint8_t *p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

// Stores 32 results, given as four vectors of eight 32-bit ints in order,
// as bytes limited to 0..255. The saturating packs interleave the 128-bit
// lanes, which the final permutation puts back in order.
VE_AVX2 inline void StorePacked(uint8_t *dst, __m256i a, __m256i b, __m256i c, __m256i d)
{
    const __m256i out = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i *>(dst),
        _mm256_permutevar8x32_epi32(out, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

// Eight samples of the luma formula. Negative results truncate to 0 or below
// and saturate to 0 in the packs, results above 255 to 255. Only results of
// 2^31 and more would not survive the truncation to 32 bits; where the terms
// allow them (Limit), the value is capped at 255 first.
template <bool Limit> VE_AVX2 inline __m256i Luma8(__m128i bytes, __m256 k, __m256 brightness)
{
    const __m256i y = _mm256_sub_epi32(_mm256_cvtepu8_epi32(bytes), _mm256_set1_epi32(16));
    __m256 t = _mm256_mul_ps(_mm256_cvtepi32_ps(y), k);
    t = _mm256_add_ps(t, brightness);
    t = _mm256_add_ps(t, _mm256_set1_ps(16.0f));
    if (Limit)
        t = _mm256_min_ps(t, _mm256_set1_ps(255.0f));
    return _mm256_cvttps_epi32(t);
}

template <bool Limit> VE_AVX2 void LumaSamplesAvx2(uint8_t *row, int count, const LumaTerms &terms)
{
    const __m256 k = _mm256_set1_ps(terms.k);
    const __m256 brightness = _mm256_set1_ps(terms.brightness);
    int x = 0;
    for (; x + 32 <= count; x += 32) {
        const __m256i a = Luma8<Limit>(Load8(row + x), k, brightness);
        const __m256i b = Luma8<Limit>(Load8(row + x + 8), k, brightness);
        const __m256i c = Luma8<Limit>(Load8(row + x + 16), k, brightness);
        const __m256i d = Luma8<Limit>(Load8(row + x + 24), k, brightness);
        StorePacked(row + x, a, b, c, d);
    }
    LumaSamples(row + x, count - x, terms);
}

VE_AVX2 void LumaSamplesAvx2(uint8_t *row, int count, const LumaTerms &terms)
{
    if (terms.large)
        LumaSamplesAvx2<true>(row, count, terms);
    else
        LumaSamplesAvx2<false>(row, count, terms);
}

// Largest magnitude of the product of the two chroma factors that the vector
// chroma formula takes: every setting from -100 to 100 and beyond up to the
// factor limit of 200 stays within it. Up to it every value below is an
// integer under 2^24, exact in single precision.
constexpr int kMaxFastProduct = 40000;

// Eight samples of the chroma formula. For n = P * d the two truncating
// divisions equal floor((n + 5000) / 10000) when n >= 0 and
// -floor(max(-n - 5000, 0) / 10000) when n < 0; that is the quotient of
// w / 10000 truncated toward zero, with w = n + 5000 for n >= 0 and
// w = min(n + 5000, 0) for n < 0. Every value here is an integer under 2^24 in
// magnitude, exact in single precision, and for such w multiplying by the
// single-precision reciprocal of 10000 and truncating gives that quotient
// exactly (the tests check it through the whole factor range).
VE_AVX2 inline __m256i Chroma8(__m128i bytes, __m256 product)
{
    const __m256i d = _mm256_sub_epi32(_mm256_cvtepu8_epi32(bytes), _mm256_set1_epi32(128));
    const __m256 n = _mm256_mul_ps(_mm256_cvtepi32_ps(d), product);
    const __m256 non_negative = _mm256_cmp_ps(n, _mm256_setzero_ps(), _CMP_GE_OQ);
    const __m256 cap = _mm256_and_ps(non_negative, _mm256_set1_ps(1e30f));
    const __m256 w = _mm256_min_ps(_mm256_add_ps(n, _mm256_set1_ps(5000.0f)), cap);
    const __m256 q = _mm256_mul_ps(w, _mm256_set1_ps(1.0f / 10000.0f));
    return _mm256_add_epi32(_mm256_cvttps_epi32(q), _mm256_set1_epi32(128));
}

// Products beyond kMaxFastProduct go through the table.
VE_AVX2 void ChromaSamplesAvx2(uint8_t *row, int count, const ChromaTerms &terms)
{
    int x = 0;
    if (terms.product >= -kMaxFastProduct && terms.product <= kMaxFastProduct) {
        const __m256 p = _mm256_set1_ps(static_cast<float>(terms.product));
        for (; x + 32 <= count; x += 32) {
            const __m256i a = Chroma8(Load8(row + x), p);
            const __m256i b = Chroma8(Load8(row + x + 8), p);
            const __m256i c = Chroma8(Load8(row + x + 16), p);
            const __m256i d = Chroma8(Load8(row + x + 24), p);
            StorePacked(row + x, a, b, c, d);
        }
    }
    ChromaSamples(row + x, count - x, terms);
}

// 64 samples through a table of 256 bytes held in four registers: each byte
// picks from the 128 entries of its top bit's half (the permutes read its
// low seven bits), and its top bit picks the half.
VE_AVX512VBMI void MapSamplesAvx512Vbmi(uint8_t *row, int count, const uint8_t (&table)[256])
{
    const __m512i t0 = _mm512_loadu_si512(table), t1 = _mm512_loadu_si512(table + 64);
    const __m512i t2 = _mm512_loadu_si512(table + 128), t3 = _mm512_loadu_si512(table + 192);
    int x = 0;
    for (; x + 64 <= count; x += 64) {
        const __m512i s = _mm512_loadu_si512(row + x);
        const __m512i low = _mm512_permutex2var_epi8(t0, s, t1);
        const __m512i high = _mm512_permutex2var_epi8(t2, s, t3);
        _mm512_storeu_si512(row + x, _mm512_mask_blend_epi8(_mm512_movepi8_mask(s), low, high));
    }
    for (; x < count; x++)
        row[x] = table[row[x]];
}

VE_AVX512VBMI void LumaSamplesAvx512Vbmi(uint8_t *row, int count, const LumaTerms &terms)
{
    MapSamplesAvx512Vbmi(row, count, terms.table);
}

VE_AVX512VBMI void ChromaSamplesAvx512Vbmi(uint8_t *row, int count, const ChromaTerms &terms)
{
    MapSamplesAvx512Vbmi(row, count, terms.table);
}

} // namespace
} // namespace color

void InitColorDspX86(ColorDsp *dsp, unsigned flags)
{
    if (flags & kCpuFlagAvx2) {
        dsp->luma = color::LumaSamplesAvx2;
        dsp->chroma = color::ChromaSamplesAvx2;
    }
    if (flags & kCpuFlagAvx512Vbmi) {
        dsp->luma = color::LumaSamplesAvx512Vbmi;
        dsp->chroma = color::ChromaSamplesAvx512Vbmi;
    }
}
