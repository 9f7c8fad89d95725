// The neighbourhood effects' x86 kernels: in SSSE3 the numbers of line drawing
// and side relief (brightness and sum) 16 pixels at a time, and the rows they
// rewrite, 16 gray pixels at a time; in AVX2 the relief mapping of embossment
// and carve, 32 bytes at a time.
#include "videoeffect_dsp.h"
#include "videoeffect_neighbourhood_reference.h"

namespace neighbourhood {
namespace {

// The vector forms below work on blocks of 16 pixels, 48 bytes.

// Sums of the 8 pixels from p in 16-bit lanes. Each 16-byte load holds 4
// pixels after kLead bytes that it does not use: a block at the end of a row
// takes a lead of 4, so that its loads end at its last pixel. The shuffle
// spreads each pixel to B G R 0, the multiply by ones adds B + G and R + 0
// into words, and adding neighbouring words gives the sums.
template <int kLead> VE_SSSE3 inline __m128i Sums8(const uint8_t *p)
{
    const char k = kLead;
    const __m128i spread = _mm_setr_epi8(k, k + 1, k + 2, -1, k + 3, k + 4, k + 5, -1, k + 6, k + 7,
                                         k + 8, -1, k + 9, k + 10, k + 11, -1);
    const __m128i ones = _mm_set1_epi8(1);
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p - kLead));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 12 - kLead));
    const __m128i a = _mm_maddubs_epi16(_mm_shuffle_epi8(first, spread), ones);
    const __m128i b = _mm_maddubs_epi16(_mm_shuffle_epi8(second, spread), ones);
    return _mm_hadd_epi16(a, b);
}

// s / 3 for a pixel sum s as (s * kThird) >> 17, done with a 16-bit
// multiply-high and a shift.
constexpr int kThird = 43691;
constexpr bool ThirdIsExact()
{
    for (int s = 0; s <= 3 * 255; s++)
        if ((s * kThird) >> 17 != s / 3)
            return false;
    return true;
}
static_assert(ThirdIsExact(), "the multiply-high must divide every pixel sum by 3 exactly");

// The numbers of each effect: Plain gives them one at a time, Block<kLead> for
// the 16 pixels from p.
struct Brightness {
    using Number = uint8_t;
    static constexpr void (*Plain)(const uint8_t *, Number *, int) = BrightnessNumbers;
    template <int kLead> VE_SSSE3 static __m128i Thirds8(const uint8_t *p)
    {
        const __m128i third = _mm_set1_epi16(static_cast<short>(kThird));
        return _mm_srli_epi16(_mm_mulhi_epu16(Sums8<kLead>(p), third), 1);
    }
    template <int kLead> VE_SSSE3 static void Block(const uint8_t *p, Number *v)
    {
        const __m128i a = _mm_packus_epi16(Thirds8<kLead>(p), Thirds8<kLead>(p + 24));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(v), a);
    }
};

struct Sum {
    using Number = uint16_t;
    static constexpr void (*Plain)(const uint8_t *, Number *, int) = SumNumbers;
    template <int kLead> VE_SSSE3 static void Block(const uint8_t *p, Number *v)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(v), Sums8<kLead>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(v + 8), Sums8<kLead>(p + 24));
    }
};

// How each effect rewrites a row from the numbers `here` of its pixels and
// `below` of the row below: Plain one pixel at a time, Block as 16 gray values
// in bytes for the 16 pixels from the numbers given.
struct Linedrawing {
    using Number = uint8_t;
    static constexpr void (*Plain)(const Number *, const Number *, uint8_t *,
                                   int) = LinedrawingPixels;
    VE_SSSE3 static __m128i Difference(__m128i a, __m128i b)
    {
        return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
    }
    // The larger difference less 15, saturated, is 0 exactly where both are
    // near; comparing it with 0 gives 255 there.
    VE_SSSE3 static __m128i Block(const uint8_t *here, const uint8_t *below)
    {
        const __m128i self = _mm_loadu_si128(reinterpret_cast<const __m128i *>(here));
        const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i *>(here + 1));
        const __m128i diagonal = _mm_loadu_si128(reinterpret_cast<const __m128i *>(below + 1));
        const __m128i apart = _mm_max_epu8(Difference(self, right), Difference(self, diagonal));
        return _mm_cmpeq_epi8(_mm_subs_epu8(apart, _mm_set1_epi8(15)), _mm_setzero_si128());
    }
};

struct SideRelief {
    using Number = uint16_t;
    static constexpr void (*Plain)(const Number *, const Number *, uint8_t *,
                                   int) = SideReliefPixels;
    // (S - S(right)) + (S - S(below)) lies within -1530..1530, so 16-bit
    // lanes hold it; the packing to bytes limits it to 0..255.
    VE_SSSE3 static __m128i Values8(const uint16_t *here, const uint16_t *below)
    {
        const __m128i self = _mm_loadu_si128(reinterpret_cast<const __m128i *>(here));
        const __m128i right = _mm_loadu_si128(reinterpret_cast<const __m128i *>(here + 1));
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(below));
        return _mm_add_epi16(_mm_sub_epi16(self, right), _mm_sub_epi16(self, low));
    }
    VE_SSSE3 static __m128i Block(const uint16_t *here, const uint16_t *below)
    {
        return _mm_packus_epi16(Values8(here, below), Values8(here + 8, below + 8));
    }
};

// Gives each of the 16 pixels from p the gray value of its byte of v: the 48
// bytes stored repeat each byte of v three times.
VE_SSSE3 void StoreGray16(uint8_t *p, __m128i v)
{
    const __m128i first = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i middle = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i last =
        _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_shuffle_epi8(v, first));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 16), _mm_shuffle_epi8(v, middle));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 32), _mm_shuffle_epi8(v, last));
}

// The numbers of the n pixels from p, 16 at a time: blocks with no lead while
// their loads stay within the row (a block at pixel i reads up to byte
// 3 i + 51), then the rest, up to 17 pixels, in blocks with a lead of 4, the
// last of which ends at the last pixel and may do some pixels a second time.
// Rows too short for that are done plainly.
template <typename Numbers>
VE_SSSE3 void NumbersSsse3(const uint8_t *p, typename Numbers::Number *v, int n)
{
    if (n < 18) {
        Numbers::Plain(p, v, n);
        return;
    }
    int i = 0;
    for (; i + 18 <= n; i += 16)
        Numbers::template Block<0>(p + 3 * i, v + i);
    for (; i < n; i += 16) {
        const int start = std::min(i, n - 16);
        Numbers::template Block<4>(p + 3 * start, v + start);
    }
}

// Rewrites the n pixels of a row 16 at a time; the last block ends at the
// last pixel and may rewrite some pixels a second time, with the same values,
// as it reads only the numbers.
template <typename Effect>
VE_SSSE3 void RewriteSsse3(const typename Effect::Number *here,
                           const typename Effect::Number *below, uint8_t *row, int n)
{
    if (n < 16) {
        Effect::Plain(here, below, row, n);
        return;
    }
    int i = 0;
    for (; i + 16 <= n; i += 16)
        StoreGray16(row + 3 * i, Effect::Block(here + i, below + i));
    if (i < n)
        StoreGray16(row + 3 * (n - 16), Effect::Block(here + n - 16, below + n - 16));
}

// ReliefBytes 32 bytes at a time, with the same byte arithmetic, which wraps
// as uint8_t does.
VE_AVX2 void ReliefBytesAvx2(uint8_t *row, const uint8_t *neighbour, int count)
{
    const __m256i c64 = _mm256_set1_epi8(64), c115 = _mm256_set1_epi8(115);
    const __m256i c140 = _mm256_set1_epi8(static_cast<char>(140));
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(neighbour + i));
        const __m256i low = _mm256_min_epu8(a, b);
        const __m256i up = _mm256_sub_epi8(a, low);
        const __m256i down = _mm256_sub_epi8(b, low);
        const __m256i brighter = _mm256_add_epi8(_mm256_min_epu8(up, c115), c140);
        const __m256i darker = _mm256_max_epu8(
            _mm256_sub_epi8(_mm256_max_epu8(down, c140), _mm256_min_epu8(down, c140)), c64);
        const __m256i value = _mm256_sub_epi8(_mm256_add_epi8(brighter, darker), c140);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + i), value);
    }
    ReliefBytes(row + i, neighbour + i, count - i);
}

} // namespace
} // namespace neighbourhood

void InitNeighbourhoodDspX86(NeighbourhoodDsp *dsp, unsigned flags)
{
    using namespace neighbourhood;
    if (flags & kCpuFlagSsse3) {
        dsp->brightness = NumbersSsse3<Brightness>;
        dsp->sums = NumbersSsse3<Sum>;
        dsp->linedrawing = RewriteSsse3<Linedrawing>;
        dsp->side_relief = RewriteSsse3<SideRelief>;
    }
    if (flags & kCpuFlagAvx2)
        dsp->relief = ReliefBytesAvx2;
}
