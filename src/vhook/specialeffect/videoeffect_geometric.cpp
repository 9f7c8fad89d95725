// Geometric and pattern effects: mosaic, horizontal and vertical mirror,
// vertical and horizontal blinds. They rearrange or overpaint the working
// picture in place by a fixed rule.
//
// The mosaic ignores the effect area and works on the whole picture; the
// mirrors visit pixels of the area but take their mirror positions from the
// whole picture; the blinds paint stripes inside the area, whose second column
// or row may fall one past it.
#include "videoeffect.h"

#include "cpu_features.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

// The plain loops below are built for AVX and for the baseline
// (VE_CLONES_AVX). GCC turns pixels into vectors of one channel with byte
// shuffles, which measured faster in AVX's 128-bit vectors than in AVX2's
// 256-bit ones.

namespace {

constexpr uint8_t kWhite = 255;
// Blind stripes: two columns (or rows) painted white every twelve.
constexpr int kBlindPeriod = 12;

size_t Pitch(const qev_video_effect_t *ctx) { return static_cast<size_t>(ctx->width) * 3; }

uint8_t *Row(const qev_video_effect_t *ctx, int y) { return ctx->rgb.data[0] + Pitch(ctx) * y; }

// Mosaic block side: the longer side of the picture over 70, at least 5.
int MosaicBlockSize(int width, int height) { return std::max(std::max(width, height) / 70, 5); }

// Exchanges n bytes of two rows that do not overlap.
void SwapBytes(uint8_t *__restrict a, uint8_t *__restrict b, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        const uint8_t t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

// Reverses the order of the bytes of every pixel of a run: blue and red trade
// places.
void SwapBlueRed(uint8_t *p, int n)
{
    for (int k = 0; k < n; k++) {
        const uint8_t b = p[3 * k], g = p[3 * k + 1], r = p[3 * k + 2];
        p[3 * k] = r;
        p[3 * k + 1] = g;
        p[3 * k + 2] = b;
    }
}

// Exchanges the pixels of two runs of n pixels that do not overlap, the first
// pixel of one with the last of the other, and so on. The bytes are exchanged
// in reverse order, which puts every pixel in its mirror place with its own
// bytes reversed, and then each pixel's bytes are turned back.
VE_CLONES_AVX void SwapMirrored(uint8_t *__restrict a, uint8_t *__restrict b, int n)
{
    const size_t bytes = static_cast<size_t>(n) * 3;
    for (size_t i = 0; i < bytes; i++) {
        const uint8_t t = a[i];
        a[i] = b[bytes - 1 - i];
        b[bytes - 1 - i] = t;
    }
    SwapBlueRed(a, n);
    SwapBlueRed(b, n);
}

#if defined(__x86_64__)
// Reversing the order of 16 pixels, 48 bytes, gives three output registers,
// each the or of two byte shuffles of 16-byte loads: output register k draws
// on the loads at bytes kParts[k][0] and kParts[k][1] of the block, as the 16
// bytes it takes span 18. Output byte o is byte o % 3 of pixel 15 - o / 3.
constexpr int kParts[3][2] = {{32, 15}, {15, 17}, {0, 17}};

struct ShuffleControl {
    int8_t byte[16];
};

// The control that moves to output bytes [out, out + 16) what the load at
// byte `from` holds of them, and zeroes the rest.
constexpr ShuffleControl ReversedFrom(int out, int from)
{
    ShuffleControl control{};
    for (int i = 0; i < 16; i++) {
        const int o = out + i;
        const int at = 3 * (15 - o / 3) + o % 3 - from;
        control.byte[i] = static_cast<int8_t>(at >= 0 && at < 16 ? at : -1);
    }
    return control;
}

constexpr ShuffleControl kReversed[3][2] = {
    {ReversedFrom(0, kParts[0][0]), ReversedFrom(0, kParts[0][1])},
    {ReversedFrom(16, kParts[1][0]), ReversedFrom(16, kParts[1][1])},
    {ReversedFrom(32, kParts[2][0]), ReversedFrom(32, kParts[2][1])},
};

VE_SSSE3 inline __m128i Load16(const void *p)
{
    return _mm_loadu_si128(static_cast<const __m128i *>(p));
}

// Output register k of the 16 pixels from p reversed.
VE_SSSE3 inline __m128i ReversedPart(const uint8_t *p, int k)
{
    const __m128i first = _mm_shuffle_epi8(Load16(p + kParts[k][0]), Load16(kReversed[k][0].byte));
    const __m128i second = _mm_shuffle_epi8(Load16(p + kParts[k][1]), Load16(kReversed[k][1].byte));
    return _mm_or_si128(first, second);
}

// SwapMirrored 16 pixel pairs at a time: a block of 16 pixels from the start
// of one run with the block of 16 at the end of the other, each reversed. The
// pixels left over in the middle of the runs go the plain way.
VE_SSSE3 void SwapMirroredSsse3(uint8_t *__restrict a, uint8_t *__restrict b, int n)
{
    int done = 0;
    for (; done + 16 <= n; done += 16) {
        uint8_t *block_a = a + 3 * done;
        uint8_t *block_b = b + 3 * (n - 16 - done);
        __m128i from_a[3], from_b[3];
        for (int k = 0; k < 3; k++) {
            from_a[k] = ReversedPart(block_a, k);
            from_b[k] = ReversedPart(block_b, k);
        }
        for (int k = 0; k < 3; k++) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(block_a + 16 * k), from_b[k]);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(block_b + 16 * k), from_a[k]);
        }
    }
    SwapMirrored(a + 3 * done, b, n - done);
}
#endif

// Exchanges columns x of a row, for x from first to last - 1, with columns
// width - 1 - x; none of those may lie in [first, last).
void MirrorRun(uint8_t *row, int width, int first, int last)
{
    if (first >= last)
        return;
    uint8_t *a = row + 3 * static_cast<size_t>(first);
    uint8_t *b = row + 3 * static_cast<size_t>(width - last);
#if defined(__x86_64__)
    if (CpuHasSsse3()) {
        SwapMirroredSsse3(a, b, last - first);
        return;
    }
#endif
    SwapMirrored(a, b, last - first);
}

} // namespace

// Every block of the grid takes the colour its sample pixel (the middle one, or
// the later of the two middles along an even side) had before the call. The
// samples of one band all lie on the band's middle row, and each lies inside
// its own block, so that row is made into the band's pattern first and then
// copied over the band's other rows.
int CVideoEffect::MosaicEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return -1;
    const int width = ctx->width;
    const int height = ctx->height;
    // The row table lives for this call only. Without it the picture is left
    // as it was, not a pixel touched, and the call reports -1.
    const size_t table_bytes = sizeof(uint8_t *) * static_cast<size_t>(height);
    uint8_t **rows = static_cast<uint8_t **>(malloc(table_bytes));
    if (!rows)
        return -1;
    for (int y = 0; y < height; y++)
        rows[y] = Row(ctx, y);

    const int block = MosaicBlockSize(width, height);
    const size_t pitch = Pitch(ctx);
    for (int y0 = 0; y0 < height; y0 += block) {
        const int y1 = std::min(y0 + block, height);
        uint8_t *pattern = rows[(y0 + y1) / 2];
        for (int x0 = 0; x0 < width; x0 += block) {
            const int x1 = std::min(x0 + block, width);
            const uint8_t *sample = pattern + static_cast<size_t>((x0 + x1) / 2) * 3;
            const uint8_t b = sample[0], g = sample[1], r = sample[2];
            for (int x = x0; x < x1; x++) {
                pattern[3 * x] = b;
                pattern[3 * x + 1] = g;
                pattern[3 * x + 2] = r;
            }
        }
        for (int y = y0; y < y1; y++)
            if (rows[y] != pattern)
                std::memcpy(rows[y], pattern, pitch);
    }
    free(rows);
    return 0;
}

// Row y of the area exchanges column x with column width - 1 - x for x over
// the left half of the area's columns, [left, end). A pair whose two columns
// are both visited is exchanged twice and ends as it began; those are the x
// whose mirror lies in [left, end) too, that is x in [width - end, width -
// left). Only the visited columns outside that range are exchanged, once: the
// run left of it and the run right of it, each of which lies wholly apart
// from its mirror columns.
int CVideoEffect::HMirrorTransEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return 0;
    const int width = ctx->width;
    const int left = ctx->eleft;
    const int end = ctx->eleft + ctx->ewidth / 2;
    const int bottom = ctx->etop + ctx->eheight;
    for (int y = ctx->etop; y < bottom; y++) {
        uint8_t *row = Row(ctx, y);
        MirrorRun(row, width, left, std::min(end, width - end));
        MirrorRun(row, width, std::max(left, width - left), end);
    }
    return 0;
}

// Rows y of the upper half of the area exchange their area columns with those
// of row height - 1 - y. Within each column the exchanges run top to bottom
// as the rows do, so a pair of rows both visited is exchanged twice and ends
// as it began; the middle row of an odd height exchanges with itself.
int CVideoEffect::VMirrorTransEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return 0;
    const int height = ctx->height;
    const int end = ctx->etop + ctx->eheight / 2;
    const size_t offset = static_cast<size_t>(ctx->eleft) * 3;
    const size_t bytes = static_cast<size_t>(ctx->ewidth) * 3;
    for (int y = ctx->etop; y < end; y++) {
        const int mirror = height - 1 - y;
        if (mirror != y)
            SwapBytes(Row(ctx, y) + offset, Row(ctx, mirror) + offset, bytes);
    }
    return 0;
}

// Stripes two columns wide every twelve columns from the area's left column;
// the second column of the last stripe may lie one right of the area and is
// painted only inside the picture.
int CVideoEffect::VBlindEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return 0;
    const int width = ctx->width;
    const int right = ctx->eleft + ctx->ewidth;
    const int bottom = ctx->etop + ctx->eheight;
    for (int y = ctx->etop; y < bottom; y++) {
        uint8_t *row = Row(ctx, y);
        for (int x = ctx->eleft; x < right; x += kBlindPeriod) {
            const int stripe = x + 1 < width ? 2 : 1;
            std::memset(row + 3 * static_cast<size_t>(x), kWhite, 3 * static_cast<size_t>(stripe));
        }
    }
    return 0;
}

// Stripes two rows high every twelve rows from the area's top row; the second
// row of the last stripe may lie one below the area and is painted only
// inside the picture.
int CVideoEffect::HBlindEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return 0;
    const int height = ctx->height;
    const int bottom = ctx->etop + ctx->eheight;
    const size_t offset = static_cast<size_t>(ctx->eleft) * 3;
    const size_t bytes = static_cast<size_t>(ctx->ewidth) * 3;
    for (int y = ctx->etop; y < bottom; y += kBlindPeriod) {
        std::memset(Row(ctx, y) + offset, kWhite, bytes);
        if (y + 1 < height)
            std::memset(Row(ctx, y + 1) + offset, kWhite, bytes);
    }
    return 0;
}
