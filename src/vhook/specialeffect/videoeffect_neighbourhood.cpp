// Neighbourhood effects: each pixel is computed from itself and one or more of
// its neighbours, in place on the working picture. The scan order of each
// effect decides which neighbours already hold new values; each visits only
// the part of the effect area whose neighbours lie inside the area too.
//
// The byte loops of embossment, carve and softness take their pointers as
// restrict arguments: the rows they read and write never overlap, and saying
// so lets the compiler vectorise them. Line drawing and side relief use SSSE3
// intrinsics where the CPU has them.
#include "videoeffect.h"

#include "cpu_features.h"

#include <algorithm>
#include <cstddef>

namespace {

// First byte of row y of the working picture; rows are width * 3 bytes apart.
uint8_t *RowAt(const qev_video_effect_t *ctx, int y)
{
    return ctx->rgb.data[0] + static_cast<ptrdiff_t>(y) * ctx->width * 3;
}

inline uint8_t Min8(uint8_t a, uint8_t b) { return a < b ? a : b; }
inline uint8_t Max8(uint8_t a, uint8_t b) { return a > b ? a : b; }

// The relief mapping of embossment and carve for a channel value a against
// the neighbour's b: the magnitude of d + 140 for d = a - b, limited to
// 64..255. Worked out in bytes so that the loop vectorises 16 channels wide:
//   a >= b: d + 140 = (a - b) + 140, limited to 255;
//   a < b:  |d + 140| = |140 - (b - a)|, raised to 64.
// Only one of the two differences is non-zero, and the other case then gives
// 140, so their sum less 140 is the value of the case that holds.
inline uint8_t Relief(uint8_t a, uint8_t b)
{
    const uint8_t low = Min8(a, b);
    const uint8_t up = a - low;   // d when d >= 0, else 0
    const uint8_t down = b - low; // -d when d < 0, else 0
    const uint8_t brighter = Min8(up, 115) + 140;
    const uint8_t darker = Max8(Max8(down, 140) - Min8(down, 140), 64);
    return static_cast<uint8_t>(brighter + darker - 140);
}

// Line drawing and side relief reduce each pixel to one number, its
// brightness (B + G + R) / 3 or its sum B + G + R, and make it a gray worked
// out from its own number and those of two neighbours: right and lower right
// (line drawing), or right and below (side relief). Both read only old
// values, so each row is done in two steps: the numbers of the row below go
// to a buffer, then the row is rewritten from its own buffer (the row below's
// of the step before) and that new one. Wide areas go in vertical strips of up
// to kStrip pixels, so that the buffers fit on the stack.
constexpr int kStrip = 2048;

inline int PixelSum(const uint8_t *p) { return p[0] + p[1] + p[2]; }

inline void SetGray(uint8_t *p, uint8_t v) { p[0] = p[1] = p[2] = v; }

// True when two brightnesses differ by at most 15.
inline bool Near(uint8_t a, uint8_t b) { return Max8(a, b) - Min8(a, b) <= 15; }

#if defined(__x86_64__)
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
#endif

// s / 3 for a pixel sum s as (s * kThird) >> 17, which the vector forms do
// with a 16-bit multiply-high and a shift.
constexpr int kThird = 43691;
constexpr bool ThirdIsExact()
{
    for (int s = 0; s <= 3 * 255; s++)
        if ((s * kThird) >> 17 != s / 3)
            return false;
    return true;
}
static_assert(ThirdIsExact(), "the multiply-high must divide every pixel sum by 3 exactly");

// The numbers of each effect: Plain gives v[i] for pixels [from, n) from p
// one at a time, for CPUs without SSSE3 and for short rows; Block<kLead>
// gives them for the 16 pixels from p.
struct Brightness {
    using Number = uint8_t;
    static void Plain(const uint8_t *p, Number *v, int from, int n)
    {
        for (int i = from; i < n; i++)
            v[i] = static_cast<uint8_t>(PixelSum(p + 3 * i) / 3);
    }
#if defined(__x86_64__)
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
#endif
};

struct Sum {
    using Number = uint16_t;
    static void Plain(const uint8_t *p, Number *v, int from, int n)
    {
        for (int i = from; i < n; i++)
            v[i] = static_cast<uint16_t>(PixelSum(p + 3 * i));
    }
#if defined(__x86_64__)
    template <int kLead> VE_SSSE3 static void Block(const uint8_t *p, Number *v)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(v), Sums8<kLead>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(v + 8), Sums8<kLead>(p + 24));
    }
#endif
};

// How each effect rewrites a row from the numbers `here` of its pixels and
// `below` of the row below: Plain for pixels [from, n) one at a time, Block
// as 16 gray values in bytes for the 16 pixels from the numbers given.
struct Linedrawing {
    using Numbers = Brightness;
    // Black where the brightness differs by more than 15 from the right
    // neighbour's or the lower-right neighbour's, else white.
    static void Plain(const uint8_t *here, const uint8_t *below, uint8_t *row, int from, int n)
    {
        for (int i = from; i < n; i++) {
            const bool near = Near(here[i], here[i + 1]) && Near(here[i], below[i + 1]);
            SetGray(row + 3 * i, near ? 255 : 0);
        }
    }
#if defined(__x86_64__)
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
#endif
};

struct SideGrand {
    using Numbers = Sum;
    // 2 S - S(right) - S(below), limited to 0..255.
    static void Plain(const uint16_t *here, const uint16_t *below, uint8_t *row, int from, int n)
    {
        for (int i = from; i < n; i++) {
            const int v = 2 * here[i] - here[i + 1] - below[i];
            SetGray(row + 3 * i, static_cast<uint8_t>(std::min(std::max(v, 0), 255)));
        }
    }
#if defined(__x86_64__)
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
#endif
};

#if defined(__x86_64__)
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
VE_SSSE3 void RowNumbersSsse3(const uint8_t *p, typename Numbers::Number *v, int n)
{
    if (n < 18) {
        Numbers::Plain(p, v, 0, n);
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
// as it reads only the buffers.
template <typename Effect>
VE_SSSE3 void RewriteRowSsse3(const typename Effect::Numbers::Number *here,
                              const typename Effect::Numbers::Number *below, uint8_t *row, int n)
{
    if (n < 16) {
        Effect::Plain(here, below, row, 0, n);
        return;
    }
    int i = 0;
    for (; i + 16 <= n; i += 16)
        StoreGray16(row + 3 * i, Effect::Block(here + i, below + i));
    if (i < n)
        StoreGray16(row + 3 * (n - 16), Effect::Block(here + n - 16, below + n - 16));
}
#endif

template <typename Numbers> void RowNumbers(const uint8_t *p, typename Numbers::Number *v, int n)
{
#if defined(__x86_64__)
    if (CpuHasSsse3()) {
        RowNumbersSsse3<Numbers>(p, v, n);
        return;
    }
#endif
    Numbers::Plain(p, v, 0, n);
}

template <typename Effect>
void RewriteRow(const typename Effect::Numbers::Number *here,
                const typename Effect::Numbers::Number *below, uint8_t *row, int n)
{
#if defined(__x86_64__)
    if (CpuHasSsse3()) {
        RewriteRowSsse3<Effect>(here, below, row, n);
        return;
    }
#endif
    Effect::Plain(here, below, row, 0, n);
}

// Rewrites pixels [x0, x1) of rows [y0, y1), the area less its last row and
// column, with line drawing or side relief.
template <typename Effect> void RewriteArea(const qev_video_effect_t *ctx)
{
    using Numbers = typename Effect::Numbers;
    const int x0 = ctx->eleft;
    const int x1 = ctx->eleft + ctx->ewidth - 1;
    const int y0 = ctx->etop;
    const int y1 = ctx->etop + ctx->eheight - 1;
    if (x0 >= x1 || y0 >= y1)
        return;
    // The n pixels of a strip take the numbers of n + 1: their right
    // neighbours too.
    typename Numbers::Number buffers[2][kStrip + 1];
    for (int xs = x0; xs < x1; xs += kStrip) {
        const int n = std::min(kStrip, x1 - xs);
        auto *here = buffers[0], *below = buffers[1];
        RowNumbers<Numbers>(RowAt(ctx, y0) + 3 * xs, here, n + 1);
        for (int y = y0; y < y1; y++) {
            RowNumbers<Numbers>(RowAt(ctx, y + 1) + 3 * xs, below, n + 1);
            RewriteRow<Effect>(here, below, RowAt(ctx, y) + 3 * xs, n);
            std::swap(here, below);
        }
    }
}

// Relief of n bytes of one row against the bytes of another row: a channel
// sits at the same byte offset in both, so the rows are plain byte runs here.
void ReliefRow(uint8_t *__restrict row, const uint8_t *__restrict neighbour, int n)
{
    for (int i = 0; i < n; i++)
        row[i] = Relief(row[i], neighbour[i]);
}

// Softness of the pixels [x0, x1) of one row. The row above already holds new
// values, and so does the left neighbour, whose value is carried in `left`.
// `pair` carries the rest of the window's left and middle columns, so that
// each pixel adds only its right column. The three channels are independent
// chains and run side by side.
void SoftnessRow(const uint8_t *__restrict up, uint8_t *__restrict row,
                 const uint8_t *__restrict down, int x0, int x1)
{
    unsigned left[3], pair[3];
    for (int c = 0; c < 3; c++) {
        const int i = 3 * (x0 - 1) + c;
        left[c] = row[i];
        pair[c] = up[i] + down[i] + up[i + 3] + row[i + 3] + down[i + 3];
    }
    for (int x = x0; x < x1; x++) {
        for (int c = 0; c < 3; c++) {
            const int i = 3 * x + c;
            const unsigned right = up[i + 3] + row[i + 3] + down[i + 3];
            const unsigned v = (pair[c] + right + left[c]) / 9u;
            pair[c] = up[i] + down[i] + right;
            row[i] = static_cast<uint8_t>(v);
            left[c] = v;
        }
    }
}

} // namespace

int CVideoEffect::LinedrawingEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (ctx)
        RewriteArea<Linedrawing>(ctx);
    return 0;
}

int CVideoEffect::EmbossmentEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return 0;
    // Each pixel against its lower-right neighbour, which the top-down scan has
    // not reached yet; the last row and column of the area stay.
    const int n = (ctx->ewidth - 1) * 3;
    const int y1 = ctx->etop + ctx->eheight - 1;
    for (int y = ctx->etop; y < y1; y++)
        ReliefRow(RowAt(ctx, y) + 3 * ctx->eleft, RowAt(ctx, y + 1) + 3 * (ctx->eleft + 1), n);
    return 0;
}

int CVideoEffect::CarveEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return 0;
    // Each pixel against its upper-left neighbour, rows from the bottom up so
    // that the row above still holds old values. Within a row no pixel reads
    // another of the same row, so its bytes can go in either direction. The top
    // two rows and left two columns of the area stay.
    const int n = (ctx->ewidth - 2) * 3;
    for (int y = ctx->etop + ctx->eheight - 1; y >= ctx->etop + 2; y--)
        ReliefRow(RowAt(ctx, y) + 3 * (ctx->eleft + 2), RowAt(ctx, y - 1) + 3 * (ctx->eleft + 1),
                  n);
    return 0;
}

int CVideoEffect::SideGrandEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    // A pixel darker than the mean of its two neighbours turns black.
    if (ctx)
        RewriteArea<SideGrand>(ctx);
    return 0;
}

int CVideoEffect::SoftnessEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return 0;
    // 3 x 3 mean in place, rows top to bottom and each row left to right: the
    // row above and the left neighbour already hold their new values. A frame
    // one pixel wide around the area stays.
    const int x0 = ctx->eleft + 1;
    const int x1 = ctx->eleft + ctx->ewidth - 1;
    const int y1 = ctx->etop + ctx->eheight - 1;
    if (x0 >= x1)
        return 0;
    for (int y = ctx->etop + 1; y < y1; y++)
        SoftnessRow(RowAt(ctx, y - 1), RowAt(ctx, y), RowAt(ctx, y + 1), x0, x1);
    return 0;
}
