// The conversions between YUV 4:2:0 and the working picture without
// libswscale, in the very bytes of libswscale's own converters as x86 builds
// of FFmpeg 5.1 have them (limited-range BT.601), at several times their
// speed.
//
// Into the working picture (YUV420P -> BGR24, widths that are a multiple of
// 8): every pixel by pack::YuvToBgr, with kBt601RgbWeights.
//
// Back (BGR24 -> YUV420P, even widths):
// - rows 0 and 1 and the last two rows (the last one for an odd height):
//   Y = ((ry r + gy g + by b) >> 15) + 16 of each pixel, and U and V the same
//   way (+ 128, modulo 256) of the first pixel of each pair of the pair's top
//   row;
// - every other pair of rows: pack::BgrToSamples, of each pixel for Y and of
//   the rounded means of each 2 x 2 block (pack::BgrPairMeans) for U and V.
//
// Other FFmpeg versions and processors may convert otherwise, so the engine
// converts each way like this only where OwnWayInMatches or
// OwnConversionMatches has found libswscale's bytes, and through libswscale
// elsewhere.
#pragma once

#include <cstdint>

#include "videoeffect_dsp.h"

extern "C" {
#include <libswscale/swscale.h>
}

// The weights of the three samples, in 15-bit fixed point: each
// (int)(k * 219 / 255 * 32768 + 0.5) for Y, and with 224 for U and V, of the
// BT.601 factors k (0.299, 0.587, 0.114; -0.169, -0.331, 0.5; 0.5, -0.419,
// -0.081).
struct YuvWeights {
    int ry, gy, by;
    int ru, gu, bu;
    int rv, gv, bv;
};
inline constexpr YuvWeights kBt601Weights = {8414,  16519, 3208,   -4865, -9528,
                                             14392, 14392, -12061, -2332};

// The factors of the way in, in libswscale's fixed point: each factor times
// 2^13 and rounded to a whole number, (f * 2^29 + 2^15) >> 16: luma
// 65536 * 255 / 219 (and its offset, 16 times 8), and the chroma factors of
// BT.601 in 16-bit fixed point, 132201 (blue from U), -25675 (green from
// U), -53279 (green from V) and 104597 (red from V).
inline constexpr RgbWeights kBt601RgbWeights = {128, 9539, 16525, -3209, -6660, 13075};

// Converts rows first to last - 1 of the width x height YUV420P picture in
// planes into the same rows of the BGR24 picture at bgr.
void YuvToBgrRows(const uint8_t *const planes[3], const int linesize[3], int width, int first,
                  int last, uint8_t *bgr, int bgr_linesize);

// Whether libswscale, converting YUV420P to BGR24 with flags at width x height
// pictures, gives the bytes of YuvToBgrRows: compared as OwnConversionMatches
// compares the way back. width must be a multiple of 8.
bool OwnWayInMatches(int width, int height, int flags);

// Converts the width x height BGR24 picture at bgr (rows bgr_linesize apart)
// into the three planes of dst. width must be even.
void BgrToYuv420(const uint8_t *bgr, int bgr_linesize, int width, int height, uint8_t *const dst[3],
                 const int dst_linesize[3]);

// The same for rows first to last - 1 of the picture alone, with first even
// and last even or the height: converted band by band, the picture gets the
// bytes of BgrToYuv420.
void BgrToYuv420Rows(const uint8_t *bgr, int bgr_linesize, int width, int height, int first,
                     int last, uint8_t *const dst[3], const int dst_linesize[3]);

// Whether libswscale, converting BGR24 to YUV420P with flags at width x height
// pictures, gives the bytes of BgrToYuv420: compared on a picture of random
// pixels, the full width and (for a taller picture) 60 to 63 rows, as many as
// keep the height's remainder by 4, so that its last rows fall as the
// picture's do. width must be even. False too when libswscale gives no
// conversion or memory runs out.
bool OwnConversionMatches(int width, int height, int flags);
