/*
 * Picks the row kernels for the CPU flags and walks a BGRA frame with them, making the luma plane
 * first and then both chroma planes.
 */
#include "colour_path.h"

#include "colour_path_reference.h"

void InitColourPathDsp(ColourPathDsp *dsp, unsigned flags)
{
    dsp->luma = colour_path::LumaPixels;
    dsp->chroma = colour_path::ChromaRows;
    dsp->move = colour_path::MovePixels;
#if VE_ARCH_X86
    InitColourPathDspX86(dsp, flags);
#else
    (void)flags;
#endif
}

void BgraToYuv420(const uint8_t *bgra, ptrdiff_t pitch, int width, int height, AVPicture *yuv,
                  const ColourPathDsp &dsp)
{
    auto plane_row = [yuv](int plane, int y) {
        return yuv->data[plane] + static_cast<ptrdiff_t>(yuv->linesize[plane]) * y;
    };
    for (int y = 0; y < height; y++)
        dsp.luma(bgra + pitch * y, width, plane_row(0, y));
    for (int y = 0; y < height; y += 2) {
        const uint8_t *row0 = bgra + pitch * y;
        // With height 5, the step at y = 4 has no row 5, so row 4 is passed twice for chroma row
        // 2.
        dsp.chroma(row0, y + 1 < height ? row0 + pitch : row0, width, plane_row(1, y / 2),
                   plane_row(2, y / 2));
    }
}
