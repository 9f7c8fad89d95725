// Geometric and pattern effects: mosaic, horizontal and vertical mirror,
// vertical and horizontal blinds. They rearrange or overpaint the working
// picture in place by a fixed rule.
//
// The module's mosaic ignores the effect area and works on the whole
// picture; its mirrors visit pixels of the area but take their mirror
// positions from the whole picture; the blinds paint stripes inside the area,
// whose second column or row may fall one past it. The frei0r plugin's
// mosaic and mirrors (MosaicArea, MirrorLine::kArea) stay inside the area.
//
// The mirrors and the BGRA mosaic hand their runs of pixels to the kernels of
// GeometricDspTable(): the plain ones in videoeffect_geometric_reference.h,
// the vector ones in videoeffect_geometric_x86.cpp.
#include "effect_area.h"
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
    dsp->swap_mirrored_bgra = geometric::SwapMirroredPixelsBgra;
    dsp->swap_bgra = geometric::SwapPixelsBgra;
    dsp->copy_colour_bgra = geometric::CopyColourBgra;
    dsp->exchange_colours_bgra = geometric::ExchangeColoursBgra;
#if VE_ARCH_X86
    InitGeometricDspX86(dsp, flags);
#else
    (void)flags;
#endif
}

namespace {

constexpr uint8_t kWhite = 255;

size_t Pitch(const qev_video_effect_t *ctx) { return static_cast<size_t>(ctx->width) * 3; }

uint8_t *Row(const qev_video_effect_t *ctx, int y) { return ctx->rgb.data[0] + Pitch(ctx) * y; }

using SwapFunction = void (*)(uint8_t *, uint8_t *, int);

// Exchanges columns x of row y, for x from first to last - 1, with columns
// width - 1 - x; none of those may lie in [first, last).
void MirrorRun(SwapFunction swap_mirrored, const EffectView &v, int y, int first, int last)
{
    if (first < last)
        swap_mirrored(v.At(y, first), v.At(y, v.width - last), last - first);
}

// Paints count BGRA pixels white, their alpha kept.
void WhitenBgra(uint8_t *p, int count)
{
    for (int i = 0; i < count; i++)
        p[4 * i] = p[4 * i + 1] = p[4 * i + 2] = kWhite;
}

// Paints count pixels of the view's kind white.
void Whiten(const EffectView &v, uint8_t *p, int count)
{
    if (v.pixel_size == 4)
        WhitenBgra(p, count);
    else
        std::memset(p, kWhite, static_cast<size_t>(count) * 3);
}

} // namespace

int MosaicBlockSize(int width, int height) { return std::max(std::max(width, height) / 70, 5); }

// As the module's mosaic, with the grid over the area: the middle row of each
// band is made into the band's pattern, then its colours are copied over the
// band's other rows.
void MosaicArea(const EffectView &v, int block)
{
    const int ps = v.pixel_size;
    const GeometricDsp &dsp = GeometricDspTable();
    for (int y0 = v.top; y0 < v.Bottom(); y0 += block) {
        const int y1 = std::min(y0 + block, v.Bottom());
        const int middle = (y0 + y1) / 2;
        for (int x0 = v.left; x0 < v.Right(); x0 += block) {
            const int x1 = std::min(x0 + block, v.Right());
            const uint8_t *sample = v.At(middle, (x0 + x1) / 2);
            const uint8_t b = sample[0], g = sample[1], r = sample[2];
            for (uint8_t *p = v.At(middle, x0), *end = v.At(middle, x1); p < end; p += ps) {
                p[0] = b;
                p[1] = g;
                p[2] = r;
            }
        }
        const uint8_t *pattern = v.At(middle, v.left);
        for (int y = y0; y < y1; y++) {
            if (y == middle)
                continue;
            if (ps == 4)
                dsp.copy_colour_bgra(v.At(y, v.left), pattern, v.area_width);
            else
                std::memcpy(v.At(y, v.left), pattern, static_cast<size_t>(v.area_width) * 3);
        }
    }
}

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

    // A block as long as the picture's longer side already makes the picture
    // one block; so capped, no band or block end overflows.
    const int block = ctx->mosaic_block > 0 ? std::min(ctx->mosaic_block, std::max(width, height))
                                            : MosaicBlockSize(width, height);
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

// About the picture's centre line, row y of the area exchanges column x with
// column width - 1 - x for x over the left half of the area's columns, [left,
// end). A pair whose two columns are both visited is exchanged twice and ends
// as it began; those are the x whose mirror lies in [left, end) too, that is
// x in [width - end, width - left). Only the visited columns outside that
// range are exchanged, once: the run left of it and the run right of it, each
// of which lies wholly apart from its mirror columns. About the area's own
// centre line, the left half of each row of the area exchanges with the
// right half.
void HMirrorArea(const EffectView &v, MirrorLine line)
{
    const GeometricDsp &dsp = GeometricDspTable();
    const SwapFunction swap_mirrored =
        v.pixel_size == 4 ? dsp.swap_mirrored_bgra : dsp.swap_mirrored;
    const int half = v.area_width / 2;
    for (int y = v.top; y < v.Bottom(); y++) {
        if (line == MirrorLine::kArea) {
            if (half > 0)
                swap_mirrored(v.At(y, v.left), v.At(y, v.Right() - half), half);
            continue;
        }
        const int end = v.left + half;
        MirrorRun(swap_mirrored, v, y, v.left, std::min(end, v.width - end));
        MirrorRun(swap_mirrored, v, y, std::max(v.left, v.width - v.left), end);
    }
}

// Rows y of the upper half of the area exchange their area columns with those
// of row height - 1 - y (about the picture's line), or of row top + bottom -
// 1 - y (about the area's). About the picture's line the exchanges run top
// to bottom as the rows do, so a pair of rows both visited is exchanged twice
// and ends as it began; the middle row of an odd height exchanges with itself.
void VMirrorArea(const EffectView &v, MirrorLine line)
{
    const GeometricDsp &dsp = GeometricDspTable();
    const SwapFunction swap = v.pixel_size == 4 ? dsp.swap_bgra : dsp.swap;
    const int end = v.top + v.area_height / 2;
    const int opposite = line == MirrorLine::kArea ? v.top + v.Bottom() - 1 : v.height - 1;
    for (int y = v.top; y < end; y++) {
        const int mirror = opposite - y;
        if (mirror != y)
            swap(v.At(y, v.left), v.At(mirror, v.left), v.area_width);
    }
}

namespace {

} // namespace

void VMirrorAreaCopy(const uint8_t *src, const EffectView &dst)
{
    const size_t row_bytes = static_cast<size_t>(dst.width) * dst.pixel_size;
    const size_t before = static_cast<size_t>(dst.left) * dst.pixel_size;
    const size_t inside = static_cast<size_t>(dst.area_width) * dst.pixel_size;
    const size_t after = row_bytes - before - inside;
    auto row_of = [&](int y) { return src + dst.pitch * y; };
    // Rows outside the area, and the middle row of an odd area, as they are.
    for (int y = 0; y < dst.height; y++) {
        const int mirror = dst.top + dst.Bottom() - 1 - y;
        if (y < dst.top || y >= dst.Bottom() || y == mirror)
            std::memcpy(dst.Row(y), row_of(y), row_bytes);
    }
    // The area's rows in pairs, each row taking its partner's colours.
    for (int y = dst.top, end = dst.top + dst.area_height / 2; y < end; y++) {
        const int mirror = dst.top + dst.Bottom() - 1 - y;
        const uint8_t *from_a = row_of(y), *from_b = row_of(mirror);
        uint8_t *to_a = dst.Row(y), *to_b = dst.Row(mirror);
        std::memcpy(to_a, from_a, before);
        std::memcpy(to_b, from_b, before);
        if (dst.pixel_size == 4) {
            GeometricDspTable().exchange_colours_bgra(to_a + before, to_b + before, from_a + before,
                                                      from_b + before, dst.area_width);
        } else {
            std::memcpy(to_a + before, from_b + before, inside);
            std::memcpy(to_b + before, from_a + before, inside);
        }
        std::memcpy(to_a + before + inside, from_a + before + inside, after);
        std::memcpy(to_b + before + inside, from_b + before + inside, after);
    }
}

// Stripes two columns wide every twelve columns from the area's left column;
// the second column of the last stripe may lie one right of the area and is
// painted only inside the picture.
void VBlindArea(const EffectView &v)
{
    // The view's fields in locals: for the compiler the stores below could
    // change them, and it would read them again for every stripe.
    const int pixel = v.pixel_size, width = v.width, left = v.left, right = v.Right();
    for (int y = v.top, bottom = v.Bottom(); y < bottom; y++) {
        uint8_t *row = v.Row(y);
        for (int x = left; x < right; x += kBlindPeriod) {
            uint8_t *p = row + static_cast<ptrdiff_t>(pixel) * x;
            const int count = x + 1 < width ? 2 : 1;
            if (pixel == 4)
                WhitenBgra(p, count);
            else if (count == 2) // fixed-size stores, which the compiler writes inline
                std::memset(p, kWhite, 6);
            else
                std::memset(p, kWhite, 3);
        }
    }
}

// Stripes two rows high every twelve rows from the area's top row; the second
// row of the last stripe may lie one below the area and is painted only
// inside the picture.
void HBlindArea(const EffectView &v) { HBlindAreaRows(v, 0, v.height); }

void HBlindAreaRows(const EffectView &v, int first, int last)
{
    last = std::min(last, v.height);
    for (int y = v.top; y < v.Bottom(); y += kBlindPeriod)
        for (int stripe = std::max(y, first); stripe < std::min(y + 2, last); stripe++)
            Whiten(v, v.At(stripe, v.left), v.area_width);
}

int CVideoEffect::HMirrorTransEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (ctx)
        HMirrorArea(WorkingPictureView(ctx), MirrorLine::kPicture);
    return 0;
}

int CVideoEffect::VMirrorTransEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (ctx)
        VMirrorArea(WorkingPictureView(ctx), MirrorLine::kPicture);
    return 0;
}

int CVideoEffect::VBlindEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (ctx)
        VBlindArea(WorkingPictureView(ctx));
    return 0;
}

int CVideoEffect::HBlindEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (ctx)
        HBlindArea(WorkingPictureView(ctx));
    return 0;
}
