// Neighbourhood effects: each pixel is computed from itself and one or more of
// its neighbours, in place on the working picture. The scan order of each
// effect decides which neighbours already hold new values; each visits only
// the part of the effect area whose neighbours lie inside the area too.
//
// The loops take their pointers as restrict arguments: the rows and buffers
// they read and write never overlap, and saying so lets the compiler
// vectorise them.
#include "videoeffect.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// Line drawing and side relief reduce each pixel to one number (brightness or
// sum), which three bytes a pixel keep the compiler from vectorising pixel by
// pixel. They work instead on runs of bytes: the number is computed at every
// byte of a run as if a pixel started there, which vectorises, and only the
// values at the pixels' first bytes (every third) are used. The runs cover
// vertical strips of up to kStrip pixels, taken row by row down each strip, so
// that the values of the row below serve the next row as its own. Both effects
// read only old values (neighbours to the right and below, not yet rewritten
// in either order), so the order of the strips does not change the result.
constexpr int kStrip = 128;

// a[i] is the brightness of the three bytes from p[i], for n bytes.
void BrightnessRun(const uint8_t *__restrict p, uint8_t *__restrict a, int n)
{
    for (int i = 0; i < n; i++)
        a[i] = static_cast<uint8_t>((p[i] + p[i + 1] + p[i + 2]) / 3);
}

// s[i] is the sum of the three bytes from p[i], for n bytes.
void SumRun(const uint8_t *__restrict p, uint16_t *__restrict s, int n)
{
    for (int i = 0; i < n; i++)
        s[i] = static_cast<uint16_t>(p[i] + p[i + 1] + p[i + 2]);
}

// True when two brightnesses differ by at most 15.
inline bool Near(uint8_t a, uint8_t b) { return Max8(a, b) - Min8(a, b) <= 15; }

// Line drawing: 0 (black) where the brightness differs by more than 15 from the
// right neighbour's (three bytes on) or the lower-right neighbour's, else 255.
void LinedrawingRun(const uint8_t *__restrict a, const uint8_t *__restrict below,
                    uint8_t *__restrict v, int n)
{
    for (int i = 0; i < n; i++)
        v[i] = Near(a[i], a[i + 3]) & Near(a[i], below[i + 3]) ? 255 : 0;
}

// Side relief: 2 S - S(right) - S(below), limited to 0..255.
void SideGrandRun(const uint16_t *__restrict s, const uint16_t *__restrict below,
                  uint8_t *__restrict v, int n)
{
    for (int i = 0; i < n; i++) {
        const int d = 2 * s[i] - s[i + 3] - below[i];
        v[i] = static_cast<uint8_t>(std::min(std::max(d, 0), 255));
    }
}

// Gives each of n pixels from p the gray value v[3 k] in all three bytes. All
// but the last pixel are stored as four equal bytes, the fourth of which the
// next pixel overwrites.
void GrayRunPlain(uint8_t *__restrict p, const uint8_t *__restrict v, int n)
{
    for (int k = 0; k + 1 < n; k++) {
        const uint32_t four = v[3 * k] * 0x01010101u;
        std::memcpy(p + 3 * k, &four, 4);
    }
    const int last = 3 * (n - 1);
    p[last] = p[last + 1] = p[last + 2] = v[last];
}

#if defined(__x86_64__)
// The same, 16 pixels at a time: each 16 output bytes repeat every third byte
// of 16 bytes of v, which one byte shuffle does. The three loads start at
// v[3 k], v[3 k + 15] and v[3 k + 30], so a block reads v up to v[3 k + 45],
// the value of its last pixel.
__attribute__((target("ssse3"))) void GrayRunSsse3(uint8_t *__restrict p,
                                                   const uint8_t *__restrict v, int n)
{
    const __m128i first = _mm_setr_epi8(0, 0, 0, 3, 3, 3, 6, 6, 6, 9, 9, 9, 12, 12, 12, 15);
    const __m128i middle = _mm_setr_epi8(0, 0, 3, 3, 3, 6, 6, 6, 9, 9, 9, 12, 12, 12, 15, 15);
    const __m128i last = _mm_setr_epi8(0, 3, 3, 3, 6, 6, 6, 9, 9, 9, 12, 12, 12, 15, 15, 15);
    int k = 0;
    for (; k + 16 <= n; k += 16) {
        const uint8_t *in = v + 3 * k;
        uint8_t *out = p + 3 * k;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 15));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + 30));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_shuffle_epi8(a, first));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 16), _mm_shuffle_epi8(b, middle));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 32), _mm_shuffle_epi8(c, last));
    }
    if (k < n)
        GrayRunPlain(p + 3 * k, v + 3 * k, n - k);
}

const bool kHaveSsse3 = __builtin_cpu_supports("ssse3");

void GrayRun(uint8_t *__restrict p, const uint8_t *__restrict v, int n)
{
    if (kHaveSsse3)
        GrayRunSsse3(p, v, n);
    else
        GrayRunPlain(p, v, n);
}
#else
void GrayRun(uint8_t *__restrict p, const uint8_t *__restrict v, int n) { GrayRunPlain(p, v, n); }
#endif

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
    if (!ctx)
        return 0;
    // Pixels [x0, x1) of rows [y0, y1): the area less its last row and column.
    const int x0 = ctx->eleft;
    const int x1 = ctx->eleft + ctx->ewidth - 1;
    const int y0 = ctx->etop;
    const int y1 = ctx->etop + ctx->eheight - 1;
    if (x0 >= x1 || y0 >= y1)
        return 0;
    // Each strip of n pixels reads its right neighbour too: 3 n + 1 bytes give
    // the n + 1 brightnesses, and 3 n - 2 the n results.
    uint8_t buffers[2][3 * kStrip + 1];
    uint8_t result[3 * kStrip];
    for (int xs = x0; xs < x1; xs += kStrip) {
        const int n = std::min(kStrip, x1 - xs);
        uint8_t *here = buffers[0], *below = buffers[1];
        BrightnessRun(RowAt(ctx, y0) + 3 * xs, here, 3 * n + 1);
        for (int y = y0; y < y1; y++) {
            BrightnessRun(RowAt(ctx, y + 1) + 3 * xs, below, 3 * n + 1);
            LinedrawingRun(here, below, result, 3 * n - 2);
            GrayRun(RowAt(ctx, y) + 3 * xs, result, n);
            std::swap(here, below);
        }
    }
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
    if (!ctx)
        return 0;
    // Pixels [x0, x1) of rows [y0, y1): the area less its last row and column.
    // v = 2 S(y, x) - S(y, x+1) - S(y+1, x) from old values, limited to
    // 0..255: a pixel darker than the mean of its two neighbours turns black.
    const int x0 = ctx->eleft;
    const int x1 = ctx->eleft + ctx->ewidth - 1;
    const int y0 = ctx->etop;
    const int y1 = ctx->etop + ctx->eheight - 1;
    if (x0 >= x1 || y0 >= y1)
        return 0;
    uint16_t buffers[2][3 * kStrip + 1];
    uint8_t result[3 * kStrip];
    for (int xs = x0; xs < x1; xs += kStrip) {
        const int n = std::min(kStrip, x1 - xs);
        uint16_t *here = buffers[0], *below = buffers[1];
        SumRun(RowAt(ctx, y0) + 3 * xs, here, 3 * n + 1);
        for (int y = y0; y < y1; y++) {
            SumRun(RowAt(ctx, y + 1) + 3 * xs, below, 3 * n + 1);
            SideGrandRun(here, below, result, 3 * n - 2);
            GrayRun(RowAt(ctx, y) + 3 * xs, result, n);
            std::swap(here, below);
        }
    }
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
