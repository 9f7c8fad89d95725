// Geometric and pattern effects: mosaic, horizontal and vertical mirror,
// vertical and horizontal blinds. They rearrange or overpaint the working
// picture in place by a fixed rule.
//
// The mosaic ignores the effect area and works on the whole picture; the
// mirrors visit pixels of the area but take their mirror positions from the
// whole picture; the blinds paint stripes inside the area, whose second column
// or row may fall one past it.
//
// The mirrors hand their runs of pixels to the kernels of GeometricDspTable():
// the plain ones in videoeffect_geometric_reference.h, the vector ones in
// videoeffect_geometric_x86.cpp.
#include "videoeffect.h"
#include "videoeffect_dsp.h"
#include "videoeffect_geometric_reference.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

void InitGeometricDsp(GeometricDsp *dsp, unsigned flags)
{
    dsp->swap_mirrored = geometric::SwapMirroredPixels;
    dsp->swap = geometric::SwapPixels;
#if VE_ARCH_X86
    InitGeometricDspX86(dsp, flags);
#else
    (void)flags;
#endif
}

namespace {

constexpr uint8_t kWhite = 255;
// Blind stripes: two columns (or rows) painted white every twelve.
constexpr int kBlindPeriod = 12;

size_t Pitch(const qev_video_effect_t *ctx) { return static_cast<size_t>(ctx->width) * 3; }

uint8_t *Row(const qev_video_effect_t *ctx, int y) { return ctx->rgb.data[0] + Pitch(ctx) * y; }

// Mosaic block side: the longer side of the picture over 70, at least 5.
int MosaicBlockSize(int width, int height) { return std::max(std::max(width, height) / 70, 5); }

// Exchanges columns x of a row, for x from first to last - 1, with columns
// width - 1 - x; none of those may lie in [first, last).
void MirrorRun(const GeometricDsp &dsp, uint8_t *row, int width, int first, int last)
{
    if (first < last)
        dsp.swap_mirrored(row + 3 * static_cast<size_t>(first),
                          row + 3 * static_cast<size_t>(width - last), last - first);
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
    const GeometricDsp &dsp = GeometricDspTable();
    for (int y = ctx->etop; y < bottom; y++) {
        uint8_t *row = Row(ctx, y);
        MirrorRun(dsp, row, width, left, std::min(end, width - end));
        MirrorRun(dsp, row, width, std::max(left, width - left), end);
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
    const GeometricDsp &dsp = GeometricDspTable();
    for (int y = ctx->etop; y < end; y++) {
        const int mirror = height - 1 - y;
        if (mirror != y)
            dsp.swap(Row(ctx, y) + offset, Row(ctx, mirror) + offset, ctx->ewidth);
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
        // Fixed-size stores, which the compiler writes inline.
        for (int x = ctx->eleft; x < right; x += kBlindPeriod) {
            uint8_t *p = row + 3 * static_cast<size_t>(x);
            if (x + 1 < width)
                std::memset(p, kWhite, 6);
            else
                std::memset(p, kWhite, 3);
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
