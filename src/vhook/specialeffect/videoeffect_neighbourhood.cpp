// Neighbourhood effects: each pixel is computed from itself and one or more of
// its neighbours, in place on the working picture. The scan order of each
// effect decides which neighbours already hold new values; each visits only
// the part of the effect area whose neighbours lie inside the area too. The
// effects walk the rows and hand them to the kernels of
// NeighbourhoodDspTable(): the plain ones in
// videoeffect_neighbourhood_reference.h, the vector ones in
// videoeffect_neighbourhood_x86.cpp.
#include "videoeffect.h"
#include "videoeffect_dsp.h"
#include "videoeffect_neighbourhood_reference.h"

#include <algorithm>
#include <cstddef>

void InitNeighbourhoodDsp(NeighbourhoodDsp *dsp, unsigned flags)
{
    using namespace neighbourhood;
    dsp->brightness = BrightnessNumbers;
    dsp->sums = SumNumbers;
    dsp->linedrawing = LinedrawingPixels;
    dsp->side_relief = SideReliefPixels;
    dsp->relief = ReliefBytes;
    dsp->softness = SoftnessPixels;
#if VE_ARCH_X86
    InitNeighbourhoodDspX86(dsp, flags);
#else
    (void)flags;
#endif
}

namespace {

// First byte of row y of the working picture; rows are width * 3 bytes apart.
uint8_t *RowAt(const qev_video_effect_t *ctx, int y)
{
    return ctx->rgb.data[0] + static_cast<ptrdiff_t>(y) * ctx->width * 3;
}

// Line drawing and side relief make each pixel a gray worked out from its
// own number and those of two neighbours: right and lower right (line
// drawing), or right and below (side relief). Both read only old values, so
// each row is done in two steps: the numbers of the row below go to a buffer,
// then the row is rewritten from its own buffer (the row below's of the step
// before) and that new one. Wide areas go in vertical strips of up to kStrip
// pixels, so that the buffers fit on the stack.
constexpr int kStrip = 2048;

// Rewrites pixels [x0, x1) of rows [y0, y1), the area less its last row and
// column, with the numbers and the rewrite kernel given.
template <typename Number>
void RewriteArea(const qev_video_effect_t *ctx, void (*numbers)(const uint8_t *, Number *, int),
                 void (*rewrite)(const Number *, const Number *, uint8_t *, int))
{
    const int x0 = ctx->eleft;
    const int x1 = ctx->eleft + ctx->ewidth - 1;
    const int y0 = ctx->etop;
    const int y1 = ctx->etop + ctx->eheight - 1;
    if (x0 >= x1 || y0 >= y1)
        return;
    // The n pixels of a strip take the numbers of n + 1: their right
    // neighbours too.
    Number buffers[2][kStrip + 1];
    for (int xs = x0; xs < x1; xs += kStrip) {
        const int n = std::min(kStrip, x1 - xs);
        Number *here = buffers[0], *below = buffers[1];
        numbers(RowAt(ctx, y0) + 3 * xs, here, n + 1);
        for (int y = y0; y < y1; y++) {
            numbers(RowAt(ctx, y + 1) + 3 * xs, below, n + 1);
            rewrite(here, below, RowAt(ctx, y) + 3 * xs, n);
            std::swap(here, below);
        }
    }
}

} // namespace

int CVideoEffect::LinedrawingEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (ctx) {
        const NeighbourhoodDsp &dsp = NeighbourhoodDspTable();
        RewriteArea(ctx, dsp.brightness, dsp.linedrawing);
    }
    return 0;
}

int CVideoEffect::EmbossmentEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return 0;
    // Each pixel against its lower-right neighbour, which the top-down scan has
    // not reached yet; the last row and column of the area stay.
    const NeighbourhoodDsp &dsp = NeighbourhoodDspTable();
    const int n = (ctx->ewidth - 1) * 3;
    const int y1 = ctx->etop + ctx->eheight - 1;
    for (int y = ctx->etop; y < y1; y++)
        dsp.relief(RowAt(ctx, y) + 3 * ctx->eleft, RowAt(ctx, y + 1) + 3 * (ctx->eleft + 1), n);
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
    const NeighbourhoodDsp &dsp = NeighbourhoodDspTable();
    const int n = (ctx->ewidth - 2) * 3;
    for (int y = ctx->etop + ctx->eheight - 1; y >= ctx->etop + 2; y--)
        dsp.relief(RowAt(ctx, y) + 3 * (ctx->eleft + 2), RowAt(ctx, y - 1) + 3 * (ctx->eleft + 1),
                   n);
    return 0;
}

int CVideoEffect::SideGrandEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (ctx) {
        const NeighbourhoodDsp &dsp = NeighbourhoodDspTable();
        RewriteArea(ctx, dsp.sums, dsp.side_relief);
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
    const NeighbourhoodDsp &dsp = NeighbourhoodDspTable();
    const int x0 = ctx->eleft + 1;
    const int n = ctx->ewidth - 2;
    const int y1 = ctx->etop + ctx->eheight - 1;
    if (n <= 0)
        return 0;
    for (int y = ctx->etop + 1; y < y1; y++)
        dsp.softness(RowAt(ctx, y - 1) + 3 * x0, RowAt(ctx, y) + 3 * x0, RowAt(ctx, y + 1) + 3 * x0,
                     n);
    return 0;
}
