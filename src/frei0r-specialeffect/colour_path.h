// The colour path's own conversions on the host's BGRA frame: into YUV 4:2:0
// (BT.601 studio range, a gray's chroma exactly 128), and the frame moved by
// what the colour adjustment changes. Their row kernels have a table of their
// own, made as the engine's are (videoeffect_dsp.h): the plain kernels of
// colour_path_reference.h, then those of colour_path_x86.cpp for the flags;
// every kernel gives the bytes of its plain kernel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "avpicture.h"
#include "videoeffect_dsp.h"

struct ColourPathDsp {
    // The luma of count BGRA pixels.
    void (*luma)(const uint8_t *bgra, int count, uint8_t *y);
    // The chroma row of two rows of width BGRA pixels (the same row twice for
    // an odd height's last): each sample from the average of the pixels it
    // covers, the last of an odd width from its column alone.
    void (*chroma)(const uint8_t *row0, const uint8_t *row1, int width, uint8_t *u, uint8_t *v);
    // count BGRA pixels of in into out, each colour byte moved by after -
    // before of the same byte of count BGR24 pixels and limited to 0 to 255;
    // the alpha stays. out may be in itself.
    void (*move)(const uint8_t *in, const uint8_t *before, const uint8_t *after, uint8_t *out,
                 int count);
};

void InitColourPathDsp(ColourPathDsp *dsp, unsigned flags);
#if VE_ARCH_X86
void InitColourPathDspX86(ColourPathDsp *dsp, unsigned flags);
#endif

inline const ColourPathDsp &ColourPathDspTable()
{
    return DspFor<ColourPathDsp, InitColourPathDsp>(CpuFlags());
}

// Rows of packed BGRA pixels pitch bytes apart into the planes of yuv (alpha
// unread), rounded to the nearest level, by the kernels of dsp.
void BgraToYuv420(const uint8_t *bgra, ptrdiff_t pitch, int width, int height, AVPicture *yuv,
                  const ColourPathDsp &dsp);
