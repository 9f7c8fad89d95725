// The plain kernels work a pixel (a chroma sample) at a time; the AVX2 ones 16
// luma samples, 4 chroma samples or 8 moved pixels a step, with 16-bit
// arithmetic whose results are the plain kernels' exactly, and leave the last
// pixels to the plain kernels. None reads or writes a byte outside its pixels.
#include "colour_path.h"

#include <algorithm>

#include "cpu.h"

namespace {

// BT.601 studio-range luma and chroma weights of blue, green and red in units
// of 2^-16. Each chroma row sums to exactly 0, so that a gray pixel, and any
// average of gray pixels, has the chroma of no colour, 128.
constexpr int kYb = 6416, kYg = 33039, kYr = 16829;
constexpr int kUb = 28784, kUg = -19070, kUr = -9714;
constexpr int kVb = -4681, kVg = -24103, kVr = 28784;
constexpr int kLumaOffset = (16 << 16) + (1 << 15);
// The chroma of the sum of four pixels: the offset of 128 makes the dividend
// positive before the rounding shift, and weights that sum to 0 keep the
// result between 16 and 240.
constexpr int kChromaOffset = ((128 << 16) + (1 << 15)) << 2;

uint8_t LumaOf(const uint8_t *p)
{
    return static_cast<uint8_t>((kYb * p[0] + kYg * p[1] + kYr * p[2] + kLumaOffset) >> 16);
}

uint8_t ChromaOf(int b, int g, int r, int wb, int wg, int wr)
{
    return static_cast<uint8_t>((wb * b + wg * g + wr * r + kChromaOffset) >> 18);
}

void LumaPlain(const uint8_t *row, int first, int width, uint8_t *luma)
{
    for (int x = first; x < width; x++)
        luma[x] = LumaOf(row + 4 * x);
}

// Chroma samples first to the last of a chroma row from two rows (the same
// row twice for an odd height's last). The last pixel of an odd width is
// counted twice, which gives the average of the pixels that are there: twice
// the sum over twice the count rounds the same.
void ChromaPlain(const uint8_t *row0, const uint8_t *row1, int first, int width, uint8_t *u,
                 uint8_t *v)
{
    auto sample = [&](int cx, int next) {
        const uint8_t *a = row0 + 8 * cx, *b = row0 + 4 * next;
        const uint8_t *c = row1 + 8 * cx, *d = row1 + 4 * next;
        const int sb = a[0] + b[0] + c[0] + d[0];
        const int sg = a[1] + b[1] + c[1] + d[1];
        const int sr = a[2] + b[2] + c[2] + d[2];
        u[cx] = ChromaOf(sb, sg, sr, kUb, kUg, kUr);
        v[cx] = ChromaOf(sb, sg, sr, kVb, kVg, kVr);
    };
    const int pairs = width / 2;
    for (int cx = first; cx < pairs; cx++)
        sample(cx, 2 * cx + 1);
    if (width % 2)
        sample(pairs, width - 1);
}

// Two 16-bit weights, the first for the low half of each 32-bit lane.
constexpr int32_t WeightPair(int low, int high)
{
    return static_cast<int32_t>(static_cast<uint16_t>(low) |
                                (static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16));
}

#if VE_ARCH_X86

VE_AVX2 inline __m256i Load8(const uint8_t *p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// The luma of eight pixels in 32-bit lanes: blue and red as the two halves of
// each lane against their weights, green's weight, which does not fit 16 bits,
// as 2^15 + 271.
VE_AVX2 inline __m256i Luma8(const uint8_t *p)
{
    const __m256i w = Load8(p);
    const __m256i br = _mm256_and_si256(w, _mm256_set1_epi32(0x00FF00FF));
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(w, 8), _mm256_set1_epi32(0xFF));
    __m256i y = _mm256_madd_epi16(br, _mm256_set1_epi32(WeightPair(kYb, kYr)));
    y = _mm256_add_epi32(y, _mm256_madd_epi16(g, _mm256_set1_epi32(kYg - (1 << 15))));
    y = _mm256_add_epi32(y, _mm256_slli_epi32(g, 15));
    return _mm256_srli_epi32(_mm256_add_epi32(y, _mm256_set1_epi32(kLumaOffset)), 16);
}

VE_AVX2 void LumaAvx2(const uint8_t *row, int width, uint8_t *luma)
{
    static_assert(kYg - (1 << 15) > 0 && kYg - (1 << 15) < (1 << 15), "green's weight splits");
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m256i words = _mm256_packus_epi32(Luma8(row + 4 * x), Luma8(row + 4 * x + 32));
        const __m256i halves = _mm256_permute4x64_epi64(words, 0xD8);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(halves, halves), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(luma + x), _mm256_castsi256_si128(bytes));
    }
    LumaPlain(row, x, width, luma);
}

// For the eight pixels at p of two rows, the sums of each 2 x 2 block's blue
// and red (br) and green (g) in the low 32 bits of each 64-bit lane, as two
// 16-bit halves.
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
    ChromaPlain(row0, row1, cx, width, u, v);
}

#endif

void MovePlain(const uint8_t *in, const uint8_t *before, const uint8_t *after, uint8_t *out,
               int first, int count)
{
    for (int x = first; x < count; x++) {
        for (int c = 0; c < 3; c++) {
            const int value = in[4 * x + c] + after[3 * x + c] - before[3 * x + c];
            out[4 * x + c] = static_cast<uint8_t>(std::min(std::max(value, 0), 255));
        }
        out[4 * x + 3] = in[4 * x + 3];
    }
}

#if VE_ARCH_X86

// Eight BGR24 pixels (24 bytes, read exactly) as BGRA with a zero fourth
// byte: each lane's four pixels from a 16-byte load that starts at its first.
VE_AVX2 inline __m256i Bgr8(const uint8_t *p)
{
    const __m256i spread =
        _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, //
                         4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    const __m256i both = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8)), 1);
    return _mm256_shuffle_epi8(both, spread);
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
    MovePlain(in, before, after, out, x, count);
}

#endif

} // namespace

void MoveByDifferenceBgra(const uint8_t *in, const uint8_t *before, const uint8_t *after,
                          uint8_t *out, int count, unsigned cpu_flags)
{
#if VE_ARCH_X86
    if (cpu_flags & kCpuFlagAvx2) {
        MoveAvx2(in, before, after, out, count);
        return;
    }
#else
    (void)cpu_flags;
#endif
    MovePlain(in, before, after, out, 0, count);
}

void BgraToYuv420(const uint8_t *bgra, ptrdiff_t pitch, int width, int height, AVPicture *yuv,
                  unsigned cpu_flags)
{
    auto luma = [](const uint8_t *row, int w, uint8_t *out) { LumaPlain(row, 0, w, out); };
    auto chroma = [](const uint8_t *row0, const uint8_t *row1, int w, uint8_t *u, uint8_t *v) {
        ChromaPlain(row0, row1, 0, w, u, v);
    };
    void (*luma_row)(const uint8_t *, int, uint8_t *) = luma;
    void (*chroma_rows)(const uint8_t *, const uint8_t *, int, uint8_t *, uint8_t *) = chroma;
#if VE_ARCH_X86
    if (cpu_flags & kCpuFlagAvx2) {
        luma_row = LumaAvx2;
        chroma_rows = ChromaAvx2;
    }
#else
    (void)cpu_flags;
#endif
    auto plane_row = [yuv](int plane, int y) {
        return yuv->data[plane] + static_cast<ptrdiff_t>(yuv->linesize[plane]) * y;
    };
    for (int y = 0; y < height; y++)
        luma_row(bgra + pitch * y, width, plane_row(0, y));
    for (int y = 0; y < height; y += 2) {
        const uint8_t *row0 = bgra + pitch * y;
        chroma_rows(row0, y + 1 < height ? row0 + pitch : row0, width, plane_row(1, y / 2),
                    plane_row(2, y / 2));
    }
}
