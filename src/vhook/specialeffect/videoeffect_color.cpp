// Brightness, contrast and saturation, adjusted in place in the planes of a
// YUV 4:2:0 frame. Luma is scaled about 16 in single precision, chroma about
// 128 in integer arithmetic.
//
// Both adjustments map a byte to a byte through a formula fixed for the call,
// so a call prepares its terms once (videoeffect_color_reference.h: the
// formula evaluated for each of the 256 samples, and its constants) and hands
// every row to the kernel of ColorDspTable(), which maps the row through the
// table or evaluates the formula with vectors (videoeffect_color_x86.cpp).
#include "videoeffect.h"
#include "videoeffect_color_reference.h"
#include "videoeffect_dsp.h"

#include <algorithm>
#include <cstddef>

void InitColorDsp(ColorDsp *dsp, unsigned flags)
{
    dsp->luma = color::LumaSamples;
    dsp->chroma = color::ChromaSamples;
#if VE_ARCH_X86
    InitColorDspX86(dsp, flags);
#else
    (void)flags;
#endif
}

namespace {

// Contrast and saturation value -> factor, at most 200, no lower limit.
// Computed in 64 bits so that out-of-range settings cannot overflow.
int Factor(int value)
{
    return static_cast<int>(std::min<int64_t>(static_cast<int64_t>(value) + 100, 200));
}

// The chroma size of a luma size; no overflow for the largest int.
int HalfRoundedUp(int size) { return size / 2 + size % 2; }

uint8_t *Row(uint8_t *plane, int linesize, int y)
{
    return plane + static_cast<ptrdiff_t>(linesize) * y;
}

} // namespace

void CVideoEffect::ConvertY(uint8_t *plane, int width, int height, int linesize, int brightness,
                            int factor)
{
    if (linesize <= 0)
        return;
    const LumaTerms terms = color::MakeLumaTerms(brightness, factor);
    const ColorDsp &dsp = ColorDspTable();
    for (int y = 0; y < height; y++)
        dsp.luma(Row(plane, linesize, y), width, terms);
}

void CVideoEffect::ConvertUV(uint8_t *u, uint8_t *v, int width, int height, int linesize,
                             int factor1, int factor2)
{
    if (linesize <= 0)
        return;
    const ChromaTerms terms = color::MakeChromaTerms(factor1, factor2);
    const ColorDsp &dsp = ColorDspTable();
    for (int y = 0; y < height; y++) {
        dsp.chroma(Row(u, linesize, y), width, terms);
        dsp.chroma(Row(v, linesize, y), width, terms);
    }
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
    // The chroma planes of an odd width or height have a last column or row
    // for the last single pixel column or row: they are adjusted too.
    if (contrast != 100 || saturation != 100)
        ConvertUV(picture->data[1], picture->data[2], HalfRoundedUp(ctx->width),
                  HalfRoundedUp(ctx->height), picture->linesize[1], contrast, saturation);
    return 0;
}
