// The colour path's own conversions on the host's BGRA frame: into YUV 4:2:0
// (BT.601 studio range, a gray's chroma exactly 128), and the frame moved by
// what the colour adjustment changes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "avpicture.h"

// Rows of packed BGRA pixels pitch bytes apart into the planes of yuv (alpha
// unread): each chroma sample from the average of the pixels it covers (four;
// two or one at an odd width's last column or an odd height's last row),
// rounded to the nearest level. cpu_flags chooses the row kernels (AVX2
// where it has it); every choice gives the same bytes.
void BgraToYuv420(const uint8_t *bgra, ptrdiff_t pitch, int width, int height, AVPicture *yuv,
                  unsigned cpu_flags);

// count BGRA pixels of in into out, each colour byte moved by the difference
// after - before of the same byte of count BGR24 pixels and limited to 0 to
// 255; the alpha stays. out may be in itself. cpu_flags as above.
void MoveByDifferenceBgra(const uint8_t *in, const uint8_t *before, const uint8_t *after,
                          uint8_t *out, int count, unsigned cpu_flags);
