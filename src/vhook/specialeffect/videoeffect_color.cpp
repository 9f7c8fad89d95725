// Brightness, contrast and saturation, adjusted in place in the planes of a
// YUV 4:2:0 frame. Luma is scaled about 16 in single precision, chroma about
// 128 in integer arithmetic.
//
// Both adjustments map a byte to a byte through a formula fixed for the call,
// so the formula is evaluated once for each of the 256 possible samples and the
// planes are mapped through that table. The luma formula also has an AVX2 form
// that evaluates it on eight samples at once with the very same single-
// precision operations (there is no fused multiply-add: -ffp-contract=off).
// The tests compare both forms with the plain per-sample formula.
#include "videoeffect.h"

#include "cpu_features.h"

#include <algorithm>
#include <cstddef>

namespace {

// Contrast and saturation value -> factor, at most 200, no lower limit.
// Computed in 64 bits so that out-of-range settings cannot overflow.
int Factor(int value)
{
    return static_cast<int>(std::min<int64_t>(static_cast<int64_t>(value) + 100, 200));
}

// The luma formula for one sample: (Y - 16) * k + brightness + 16 in single
// precision, truncated toward zero and limited to a byte. Clamping the float
// before the truncation gives the same byte and keeps the conversion in range.
inline uint8_t AdjustLuma(uint8_t y, float k, float brightness)
{
    float t = static_cast<float>(y - 16) * k;
    t = t + brightness;
    t = t + 16.0f;
    if (!(t > 0.0f))
        return 0;
    if (t >= 255.0f)
        return 255;
    return static_cast<uint8_t>(static_cast<int>(t));
}

// The chroma formula for one sample: e = ((P * d) / 100 + 50) / 100 with
// d = s - 128, both divisions truncating toward zero, then e + 128 limited to a
// byte. The products are formed in 64 bits so that no factor can overflow them;
// for every product of factors that fits 32 bits this is the 32-bit result.
inline uint8_t AdjustChroma(uint8_t s, int product)
{
    const int64_t d = s - 128;
    const int64_t q = (product * d) / 100;
    const int64_t e = (q + 50) / 100;
    return static_cast<uint8_t>(std::min<int64_t>(std::max<int64_t>(e + 128, 0), 255));
}

void MapRows(uint8_t *plane, int width, int height, int linesize, const uint8_t table[256])
{
    for (int y = 0; y < height; y++) {
        uint8_t *row = plane + static_cast<ptrdiff_t>(linesize) * y;
        for (int x = 0; x < width; x++)
            row[x] = table[row[x]];
    }
}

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

// Eight samples of the luma formula, for the AVX2 path. Negative results
// truncate to 0 or below and saturate to 0 in the packs, results above 255 to
// 255. Only results of 2^31 and more would not survive the truncation to 32
// bits; where the settings allow them, Limit caps the value at 255 first.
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

template <bool Limit>
VE_AVX2 void LumaRowsAvx2(uint8_t *plane, int width, int height, int linesize, float kf, float bf)
{
    const __m256 k = _mm256_set1_ps(kf);
    const __m256 brightness = _mm256_set1_ps(bf);
    for (int y = 0; y < height; y++) {
        uint8_t *row = plane + static_cast<ptrdiff_t>(linesize) * y;
        int x = 0;
        for (; x + 32 <= width; x += 32) {
            const __m256i a = Luma8<Limit>(Load8(row + x), k, brightness);
            const __m256i b = Luma8<Limit>(Load8(row + x + 8), k, brightness);
            const __m256i c = Luma8<Limit>(Load8(row + x + 16), k, brightness);
            const __m256i d = Luma8<Limit>(Load8(row + x + 24), k, brightness);
            StorePacked(row + x, a, b, c, d);
        }
        for (; x < width; x++)
            row[x] = AdjustLuma(row[x], kf, bf);
    }
}

// Whether every luma result stays below 2^31 - 256 for these settings: the
// largest is reached at Y = 255 for k >= 0 and at Y = 0 for k < 0.
bool LumaBelowLimit(float k, float brightness)
{
    const double largest = std::max(239.0 * k, -16.0 * k) + brightness + 16.0;
    return largest < 2147483392.0;
}

// Largest magnitude of the product of the two chroma factors that the AVX2
// chroma path takes: every setting from -100 to 100 and beyond up to the factor
// limit of 200 stays within it. Up to it every value below is an integer under
// 2^24, exact in single precision.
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

VE_AVX2 void ChromaRowAvx2(uint8_t *row, int width, __m256 product, const uint8_t table[256])
{
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i a = Chroma8(Load8(row + x), product);
        const __m256i b = Chroma8(Load8(row + x + 8), product);
        const __m256i c = Chroma8(Load8(row + x + 16), product);
        const __m256i d = Chroma8(Load8(row + x + 24), product);
        StorePacked(row + x, a, b, c, d);
    }
    for (; x < width; x++)
        row[x] = table[row[x]];
}

VE_AVX2 void ChromaRowsAvx2(uint8_t *u, uint8_t *v, int width, int height, int linesize,
                            int product, const uint8_t table[256])
{
    const __m256 p = _mm256_set1_ps(static_cast<float>(product));
    for (int y = 0; y < height; y++) {
        ChromaRowAvx2(u + static_cast<ptrdiff_t>(linesize) * y, width, p, table);
        ChromaRowAvx2(v + static_cast<ptrdiff_t>(linesize) * y, width, p, table);
    }
}

} // namespace

void CVideoEffect::ConvertY(uint8_t *plane, int width, int height, int linesize, int brightness,
                            int factor)
{
    if (linesize <= 0)
        return;
    const float k = static_cast<float>(factor) / 100.0f;
    const float b = static_cast<float>(brightness);
    if (CpuHasAvx2()) {
        if (LumaBelowLimit(k, b))
            LumaRowsAvx2<false>(plane, width, height, linesize, k, b);
        else
            LumaRowsAvx2<true>(plane, width, height, linesize, k, b);
        return;
    }
    uint8_t table[256];
    for (int s = 0; s < 256; s++)
        table[s] = AdjustLuma(static_cast<uint8_t>(s), k, b);
    MapRows(plane, width, height, linesize, table);
}

void CVideoEffect::ConvertUV(uint8_t *u, uint8_t *v, int width, int height, int linesize,
                             int factor1, int factor2)
{
    if (linesize <= 0)
        return;
    // The product wraps as a 32-bit int would.
    const int product =
        static_cast<int>(static_cast<uint32_t>(factor1) * static_cast<uint32_t>(factor2));
    uint8_t table[256];
    for (int s = 0; s < 256; s++)
        table[s] = AdjustChroma(static_cast<uint8_t>(s), product);
    if (CpuHasAvx2() && product >= -kMaxFastProduct && product <= kMaxFastProduct) {
        ChromaRowsAvx2(u, v, width, height, linesize, product, table);
        return;
    }
    MapRows(u, width, height, linesize, table);
    MapRows(v, width, height, linesize, table);
}

int CVideoEffect::YUVColorAdjust(qev_video_effect_t *ctx, AVPicture *picture)
{
    if (!ctx || !picture || !picture->data[0] || !picture->data[1] || !picture->data[2])
        return -1;
    if (ctx->width < 0 || ctx->height < 0)
        return -1;
    const int contrast = Factor(ctx->contrast);
    const int saturation = Factor(ctx->saturation);
    if (ctx->brightness != 0 || contrast != 100)
        ConvertY(picture->data[0], ctx->width, ctx->height, picture->linesize[0], ctx->brightness,
                 contrast);
    if (contrast != 100 || saturation != 100)
        ConvertUV(picture->data[1], picture->data[2], ctx->width / 2, ctx->height / 2,
                  picture->linesize[1], contrast, saturation);
    return 0;
}
