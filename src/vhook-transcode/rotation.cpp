/*
 * Reads a display matrix as a transpose plus flips, and rebuilds frames in that orientation by
 * copying whole pixels. OrientationOf picks the orientation from the angle and signs of the
 * matrix; CanTurn tells whether a pixel format allows the copy, and TurnableFormat searches for a
 * substitute where it does not. Turn then goes plane by plane through TurnPlaneOfStep to a loop
 * specialised for the pixel size. Turn does not check the format itself, so the caller must settle
 * that first.
 */
#include "rotation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// The clockwise angle in degrees, 0 to 360, of a display matrix, rounded
// to whole degrees as ffmpeg rounds it (NaN for a matrix that is no turn).
double ClockwiseDegrees(const int32_t *matrix)
{
    // av_display_rotation_get counts anticlockwise, hence the minus sign.
    double theta = -std::round(av_display_rotation_get(matrix));
    // Lifts a negative angle by a full turn: -90 gives floor(-0.2475) = -1 and so 270.
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    return theta;
}

// The samples of out rows y0..y1 and columns x0..x1 of one plane, each
// Step bytes, read from where the orientation says.
template <int Step>
void TurnTile(const uint8_t *src, ptrdiff_t src_stride, uint8_t *dst, ptrdiff_t dst_stride,
              int width, int height, int step, const Orientation &o, int x0, int x1, int y0, int y1)
{
    // A nonzero Step is known at compile time, which gives the memcpy below a fixed size; Step 0
    // takes the size from step.
    const int bytes = Step > 0 ? Step : step;
    for (int y = y0; y < y1; y++) {
        uint8_t *row = dst + y * dst_stride;
        for (int x = x0; x < x1; x++) {
            // The swap comes before the flips, which count in source coordinates. With transpose
            // and flip_y on a 4x2 source, output (0, 0) reads column 0, row 1: the bottom left
            // corner moves to the top left, a clockwise turn.
            int sx = o.transpose ? y : x, sy = o.transpose ? x : y;
            if (o.flip_x)
                sx = width - 1 - sx;
            if (o.flip_y)
                sy = height - 1 - sy;
            std::memcpy(row + static_cast<ptrdiff_t>(x) * bytes,
                        src + sy * src_stride + static_cast<ptrdiff_t>(sx) * bytes, bytes);
        }
    }
}

// One plane of the frame turned: width and height in pixels of that plane,
// step the bytes of one pixel in it. A transpose goes by tiles, so that the
// columns it reads stay in the cache.
template <int Step>
void TurnPlane(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int width,
               int height, int step, const Orientation &o)
{
    const int out_w = o.transpose ? height : width, out_h = o.transpose ? width : height;
    const int tile = o.transpose ? 32 : out_w;
    for (int y = 0; y < out_h; y += tile)
        for (int x = 0; x < out_w; x += tile)
            TurnTile<Step>(src, src_stride, dst, dst_stride, width, height, step, o, x,
                           std::min(x + tile, out_w), y, std::min(y + tile, out_h));
}

void TurnPlaneOfStep(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int width,
                     int height, int step, const Orientation &o)
{
    switch (step) {
    case 1:
        return TurnPlane<1>(src, src_stride, dst, dst_stride, width, height, step, o);
    case 2:
        return TurnPlane<2>(src, src_stride, dst, dst_stride, width, height, step, o);
    case 4:
        return TurnPlane<4>(src, src_stride, dst, dst_stride, width, height, step, o);
    // Other sizes, such as the 3 bytes of rgb24, use the run-time step.
    default:
        return TurnPlane<0>(src, src_stride, dst, dst_stride, width, height, step, o);
    }
}

} // namespace

Orientation OrientationOf(const int32_t *matrix, bool *odd_angle)
{
    *odd_angle = false;
    Orientation o;
    if (!matrix)
        return o;
    // A NaN angle fails every comparison below, which leaves the result upright and *odd_angle
    // false.
    const double theta = ClockwiseDegrees(matrix);
    if (std::fabs(theta - 90) < 1.0) {
        // transpose=cclock_flip where the matrix also mirrors, else clock.
        o.transpose = true;
        // A pure clockwise quarter turn has a negative matrix[3] and gets flip_y; a positive one
        // means a mirror as well, which the bare transpose covers.
        o.flip_y = !(matrix[3] > 0);
    } else if (std::fabs(theta - 180) < 1.0) {
        // A horizontal mirror also measures 180 degrees, so the signs decide: both are negative
        // for a half turn, only matrix[0] for the mirror.
        o.flip_x = matrix[0] < 0;
        o.flip_y = matrix[4] < 0;
    } else if (std::fabs(theta - 270) < 1.0) {
        // transpose=clock_flip where the matrix also mirrors, else cclock.
        o.transpose = true;
        o.flip_x = true;
        o.flip_y = matrix[3] < 0;
    } else if (std::fabs(theta) > 1.0) {
        *odd_angle = true;
    } else if (std::fabs(theta) < 1.0) {
        // A vertical mirror leaves the angle at 0 and shows only in the sign of matrix[4].
        o.flip_y = matrix[4] < 0;
    }
    return o;
}

std::string Describe(const Orientation &o)
{
    if (!o.transpose) {
        if (o.flip_x && o.flip_y)
            return "turned half round";
        return o.flip_x ? "flipped horizontally" : o.flip_y ? "flipped vertically" : "upright";
    }
    // A transpose is itself a mirroring; exactly one flip on top of it makes a true rotation.
    if (o.flip_x == o.flip_y)
        return o.flip_x ? "transposed across its other diagonal" : "transposed";
    return o.flip_y ? "turned a quarter clockwise" : "turned a quarter anticlockwise";
}

bool CanTurn(int pix_fmt, const Orientation &o)
{
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pix_fmt));
    if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                                 AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_BAYER)))
        return false;
    const bool subsampled = desc->log2_chroma_w != 0 || desc->log2_chroma_h != 0;
    // Packed subsampled pixels (YUYV) share their chroma between neighbours.
    if (subsampled && !(desc->flags & AV_PIX_FMT_FLAG_PLANAR))
        return false;
    // A transpose swaps the two chroma shifts: yuv420p (1 and 1) keeps its layout, yuv422p (1 and
    // 0) would not.
    return !o.transpose || desc->log2_chroma_w == desc->log2_chroma_h;
}

int TurnableFormat(int pix_fmt, const Orientation &o)
{
    if (CanTurn(pix_fmt, o))
        return pix_fmt;
    const AVPixelFormat src = static_cast<AVPixelFormat>(pix_fmt);
    if (!sws_isSupportedInput(src))
        return AV_PIX_FMT_NONE;
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(src);
    const int alpha = desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
    AVPixelFormat best = AV_PIX_FMT_NONE;
    for (const AVPixFmtDescriptor *d = av_pix_fmt_desc_next(nullptr); d;
         d = av_pix_fmt_desc_next(d)) {
        const AVPixelFormat f = av_pix_fmt_desc_get_id(d);
        // Keeps a running best over all formats that can be turned and written by swscale; alpha
        // makes the loss of transparency count only where the source has it.
        if (CanTurn(f, o) && sws_isSupportedOutput(f))
            best = av_find_best_pix_fmt_of_2(best, f, src, alpha, nullptr);
    }
    return best;
}

FramePtr Turn(const AVFrame *frame, const Orientation &o, FramePool *pool)
{
    const int out_w = o.transpose ? frame->height : frame->width;
    const int out_h = o.transpose ? frame->width : frame->height;
    FramePtr out = pool->Get(frame->format, out_w, out_h);
    if (!out || av_frame_copy_props(out.get(), frame) < 0)
        return nullptr;
    // The copied properties include the matrix; left in place, it would ask for a second turn.
    av_frame_remove_side_data(out.get(), AV_FRAME_DATA_DISPLAYMATRIX);
    const AVRational sar = frame->sample_aspect_ratio;
    // 4:3 becomes 3:4. An unknown ratio with a zero in it is left alone, since inverting 0/1 would
    // give a zero denominator.
    if (o.transpose && sar.num > 0 && sar.den > 0)
        out->sample_aspect_ratio = {sar.den, sar.num};
    const AVPixelFormat fmt = static_cast<AVPixelFormat>(frame->format);
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(fmt);
    int steps[4] = {0};
    av_image_fill_max_pixsteps(steps, nullptr, desc);
    for (int p = 0; p < av_pix_fmt_count_planes(fmt); p++) {
        // Only planes 1 and 2 are subsampled; a fourth plane, alpha, has full size. The shift
        // rounds up, so a luma width of 5 halves to 3 and the last chroma column is kept.
        const bool chroma = p == 1 || p == 2;
        const int w = chroma ? AV_CEIL_RSHIFT(frame->width, desc->log2_chroma_w) : frame->width;
        const int h = chroma ? AV_CEIL_RSHIFT(frame->height, desc->log2_chroma_h) : frame->height;
        TurnPlaneOfStep(frame->data[p], frame->linesize[p], out->data[p], out->linesize[p], w, h,
                        steps[p], o);
    }
    return out;
}
