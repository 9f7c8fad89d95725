/*
 * Works out and allocates picture buffers with spare room around every plane, and moves rows in
 * and out of them. PaddedLayoutFor does the arithmetic without allocating; AllocPaddedPicture
 * turns its offsets into pointers within a single buffer. CopyRows and RepeatLastPixel work on any
 * rows they are given and keep no state.
 */
#include "padded_picture.h"

#include <climits>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}

namespace {

constexpr size_t kAlign = 64;

size_t AlignUp(size_t value) { return (value + kAlign - 1) / kAlign * kAlign; }

} // namespace

bool PaddedLayoutFor(AVPixelFormat pix_fmt, int width, int height, PaddedLayout *layout)
{
    std::memset(layout, 0, sizeof(*layout));
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(pix_fmt);
    // The width limit keeps the rounding below from overflowing an int.
    if (!desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) || width <= 0 || height <= 0 ||
        width > INT_MAX - kPadPixels)
        return false;
    // For YUV420P at 17x5, the width becomes 32 and all three line sizes become 64. The planes
    // take 320, 192 and 192 bytes, so with slack and rounding they start at 0, 384 and 640, and
    // the total is 896.
    const int padded_width = (width + kPadPixels - 1) / kPadPixels * kPadPixels;
    int lines[4] = {0, 0, 0, 0};
    if (av_image_fill_linesizes(lines, pix_fmt, padded_width) < 0)
        return false;
    ptrdiff_t strides[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; i++) {
        if (lines[i] > INT_MAX - static_cast<int>(kAlign))
            return false;
        layout->linesize[i] = static_cast<int>(AlignUp(static_cast<size_t>(lines[i])));
        strides[i] = layout->linesize[i];
    }
    size_t sizes[4] = {0, 0, 0, 0};
    if (av_image_fill_plane_sizes(sizes, pix_fmt, height, strides) < 0)
        return false;
    size_t total = 0;
    for (int i = 0; i < 4; i++) {
        // Tested by size and not by line size, because a palette has bytes but a line size of 0.
        if (!sizes[i])
            continue;
        layout->plane_bytes[i] = sizes[i];
        layout->offset[i] = total;
        total += AlignUp(sizes[i] + kPictureSlack);
        if (total > INT_MAX)
            return false;
    }
    layout->size = total;
    return total > 0;
}

uint8_t *AllocPaddedPicture(AVPixelFormat pix_fmt, int width, int height, uint8_t *data[4],
                            int linesize[4])
{
    for (int i = 0; i < 4; i++) {
        data[i] = nullptr;
        linesize[i] = 0;
    }
    PaddedLayout layout;
    if (!PaddedLayoutFor(pix_fmt, width, height, &layout))
        return nullptr;
    auto *buffer = static_cast<uint8_t *>(av_mallocz(layout.size));
    if (!buffer)
        return nullptr;
    for (int i = 0; i < 4; i++) {
        if (!layout.plane_bytes[i])
            continue;
        data[i] = buffer + layout.offset[i];
        linesize[i] = layout.linesize[i];
    }
    return buffer;
}

void CopyRows(uint8_t *dst, ptrdiff_t dst_linesize, const uint8_t *src, ptrdiff_t src_linesize,
              size_t row_bytes, int rows)
{
    for (int y = 0; y < rows; y++)
        std::memcpy(dst + dst_linesize * y, src + src_linesize * y, row_bytes);
}

void RepeatLastPixel(uint8_t *data, ptrdiff_t linesize, int width, int rows, int pixel_bytes)
{
    const ptrdiff_t used = static_cast<ptrdiff_t>(width) * pixel_bytes;
    for (int y = 0; y < rows; y++) {
        uint8_t *row = data + linesize * y;
        const uint8_t *last = row + used - pixel_bytes;
        // With width 5, 3 bytes per pixel and a line size of 64, copies start at 15, 18 and so on
        // up to 60; byte 63 cannot hold a whole pixel and is left alone. The width must be at
        // least 1, or there is no last pixel to copy.
        for (ptrdiff_t at = used; at + pixel_bytes <= linesize; at += pixel_bytes)
            std::memcpy(row + at, last, static_cast<size_t>(pixel_bytes));
    }
}
