// Decoded frames turned upright by their stream's display matrix, as ffmpeg
// turns them by default (-autorotate): a quarter turn as a transpose, a
// half turn or a mirror as flips, chosen from the matrix as ffmpeg chooses
// its transpose, hflip and vflip filters. The samples are moved, never
// computed, so the result is that of those filters byte for byte.
#pragma once

#include <cstdint>
#include <string>

#include "av_ptr.h"
#include "frame_pool.h"

// Where each sample of the turned frame comes from: with transpose, its row
// is the source's column and its column the source's row; flip_x reads the
// source's columns from the right, flip_y its rows from the bottom.
struct Orientation {
    bool transpose = false;
    bool flip_x = false;
    bool flip_y = false;
    bool upright() const { return !transpose && !flip_x && !flip_y; }
};

// What a display matrix (nine int32_t; null for none) asks: a multiple of a
// quarter turn, possibly mirrored. Sets *odd_angle for another angle, which
// is not turned here.
Orientation OrientationOf(const int32_t *matrix, bool *odd_angle);

// In words, for the log: "turned a quarter clockwise", "flipped vertically".
std::string Describe(const Orientation &o);

// Whether frames of the pixel format can be turned so: planar or packed
// formats of whole-byte pixels, with the same chroma subsampling across and
// down for a transpose.
bool CanTurn(int pix_fmt, const Orientation &o);

// The pixel format that frames of pix_fmt are converted to so that they can
// be turned so, as ffmpeg's filter graph chooses it before its transpose
// (the nearest, yuv444p for yuv422p); pix_fmt itself where CanTurn takes
// it, AV_PIX_FMT_NONE where there is none.
int TurnableFormat(int pix_fmt, const Orientation &o);

// The frame turned, in a frame of the pool, with frame's properties (the
// sample aspect ratio inverted by a transpose, no display matrix of its
// own); null when memory runs out. The format must be one CanTurn takes.
FramePtr Turn(const AVFrame *frame, const Orientation &o, FramePool *pool);
