// The colour path's AVX2 kernels: 16 luma samples, 4 chroma samples or 8
// moved pixels a step, in 16-bit arithmetic whose results are the plain
// kernels' exactly; the last pixels go the plain way. None reads or writes a
// byte outside its pixels.
#include "colour_path.h"
#include "colour_path_reference.h"

namespace colour_path {
namespace {

// Two 16-bit weights, the first for the low half of each 32-bit lane.
constexpr int32_t WeightPair(int low, int high)
{
    return static_cast<int32_t>(static_cast<uint16_t>(low) |
                                (static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16));
}

VE_AVX2 inline __m256i Load8(const uint8_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// The luma of eight pixels in 32-bit lanes: blue and red as the two halves of
// each lane against their weights, green's weight, which does not fit 16 bits,
// as 2^15 + 271.
VE_AVX2 inline __m256i Luma8(const uint8_t *p)
{
    static_assert(kYg - (1 << 15) > 0 && kYg - (1 << 15) < (1 << 15), "green's weight splits");
    const __m256i w = Load8(p);
    const __m256i br = _mm256_and_si256(w, _mm256_set1_epi32(0x00FF00FF));
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(w, 8), _mm256_set1_epi32(0xFF));
    __m256i y = _mm256_madd_epi16(br, _mm256_set1_epi32(WeightPair(kYb, kYr)));
    y = _mm256_add_epi32(y, _mm256_madd_epi16(g, _mm256_set1_epi32(kYg - (1 << 15))));
    y = _mm256_add_epi32(y, _mm256_slli_epi32(g, 15));
    return _mm256_srli_epi32(_mm256_add_epi32(y, _mm256_set1_epi32(kLumaOffset)), 16);
}

VE_AVX2 void LumaAvx2(const uint8_t *row, int count, uint8_t *luma)
{
    int x = 0;
    for (; x + 16 <= count; x += 16) {
        const __m256i words = _mm256_packus_epi32(Luma8(row + 4 * x), Luma8(row + 4 * x + 32));
        const __m256i halves = _mm256_permute4x64_epi64(words, 0xD8);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(halves, halves), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(luma + x), _mm256_castsi256_si128(bytes));
    }
    LumaFrom(row, x, count, luma);
}

// For the eight pixels at p0 and p1 of two rows, the sums of each 2 x 2
// block's blue and red (br) and green (g) in the low 32 bits of each 64-bit
// lane, as two 16-bit halves.
VE_AVX2 inline void BlockSums(const uint8_t *p0, const uint8_t *p1, __m256i *br, __m256i *g)
{
    const __m256i mask = _mm256_set1_epi32(0x00FF00FF);
    const __m256i a = Load8(p0), c = Load8(p1);
    __m256i s = _mm256_add_epi16(_mm256_and_si256(a, mask), _mm256_and_si256(c, mask));
    *br = _mm256_add_epi16(s, _mm256_srli_epi64(s, 32));
    s = _mm256_add_epi16(_mm256_and_si256(_mm256_srli_epi32(a, 8), mask),
                         _mm256_and_si256(_mm256_srli_epi32(c, 8), mask));
    *g = _mm256_add_epi16(s, _mm256_srli_epi64(s, 32)); // green, and alpha in the high half
}

// The four chroma samples of the sums, from the even 32-bit lanes into the
// low 128 bits.
VE_AVX2 inline __m128i Chroma4(__m256i br, __m256i g, int wb, int wg, int wr)
{
    __m256i c = _mm256_madd_epi16(br, _mm256_set1_epi32(WeightPair(wb, wr)));
    c = _mm256_add_epi32(c, _mm256_madd_epi16(g, _mm256_set1_epi32(WeightPair(wg, 0))));
    c = _mm256_srai_epi32(_mm256_add_epi32(c, _mm256_set1_epi32(kChromaOffset)), 18);
    c = _mm256_shuffle_epi32(c, _MM_SHUFFLE(2, 0, 2, 0));
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(c, _MM_SHUFFLE(2, 0, 2, 0)));
}

VE_AVX2 void ChromaAvx2(const uint8_t *row0, const uint8_t *row1, int width, uint8_t *u, uint8_t *v)
{
    int cx = 0;
    for (; 2 * cx + 8 <= width; cx += 4) {
        __m256i br, g;
        BlockSums(row0 + 8 * cx, row1 + 8 * cx, &br, &g);
        const __m128i words =
            _mm_packus_epi32(Chroma4(br, g, kUb, kUg, kUr), Chroma4(br, g, kVb, kVg, kVr));
        const __m128i bytes = _mm_packus_epi16(words, words);
        const uint32_t us = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
        const uint32_t vs = static_cast<uint32_t>(_mm_extract_epi32(bytes, 1));
        __builtin_memcpy(u + cx, &us, 4);
        __builtin_memcpy(v + cx, &vs, 4);
    }
    ChromaFrom(row0, row1, cx, width, u, v);
}

// Eight BGR24 pixels (24 bytes, read exactly) as BGRA with a zero fourth
// byte: each lane's four pixels from a 16-byte load that starts at its first.
VE_AVX2 inline __m256i Bgr8(const uint8_t *p)
{
    const __m256i spread =
        _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, //
                         4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8));
    return _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1),
                               spread);
}

// p + to - from in 16-bit lanes.
VE_AVX2 inline __m256i Move16(__m256i p, __m256i from, __m256i to)
{
    return _mm256_sub_epi16(_mm256_add_epi16(p, to), from);
}

// The alpha bytes move by 0 - 0 and stay.
VE_AVX2 void MoveAvx2(const uint8_t *in, const uint8_t *before, const uint8_t *after, uint8_t *out,
                      int count)
{
    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        const __m256i pixels = Load8(in + 4 * x);
        const __m256i from = Bgr8(before + 3 * x), to = Bgr8(after + 3 * x);
        const __m256i low =
            Move16(_mm256_unpacklo_epi8(pixels, zero), _mm256_unpacklo_epi8(from, zero),
                   _mm256_unpacklo_epi8(to, zero));
        const __m256i high =
            Move16(_mm256_unpackhi_epi8(pixels, zero), _mm256_unpackhi_epi8(from, zero),
                   _mm256_unpackhi_epi8(to, zero));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * x),
                            _mm256_packus_epi16(low, high));
    }
    MoveFrom(in, before, after, out, x, count);
}

} // namespace
} // namespace colour_path

void InitColourPathDspX86(ColourPathDsp *dsp, unsigned flags)
{
    if (flags & kCpuFlagAvx2) {
        dsp->luma = colour_path::LumaAvx2;
        dsp->chroma = colour_path::ChromaAvx2;
        dsp->move = colour_path::MoveAvx2;
    }
}
