// Pictures laid out so that libswscale 5.1 stays inside them and writes every
// sample. Its SIMD converters store whole blocks of 8 or 16 pixels (into
// packed RGB rows they leave the last width % 8 columns unwritten unless the
// row has room for them), need aligned planes for some formats, and read past
// the end of their source: up to 16 bytes past a packed BGR24 picture of odd
// width, and one pixel past each packed row for the last chroma sample of an
// odd width.
//
// So a padded picture has rows padded to a multiple of kPadPixels pixels and
// of 64 bytes, planes that start 64-byte aligned, and kPictureSlack zeroed
// bytes after every plane. Where a conversion reads the padding of a row,
// RepeatLastPixel fills it with the row's last pixel, so that what is read
// past the width is the edge of the picture itself.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

// Zeroed bytes after the last row of every plane.
constexpr int kPictureSlack = 64;
// Rows hold a multiple of this many pixels.
constexpr int kPadPixels = 16;

// Where the planes of a padded picture lie in its one buffer.
struct PaddedLayout {
    int linesize[4];       // 0 for an unused plane, and for a palette
    size_t plane_bytes[4]; // 0 for an unused plane
    size_t offset[4];      // of each plane from the start of the buffer
    size_t size;           // of the whole buffer, slack included
};

// The padded layout of a width x height picture of pix_fmt. Returns false for
// a format without a layout in memory (unknown or hardware), a
// size that is not positive, or a buffer that would not fit in an int.
bool PaddedLayoutFor(AVPixelFormat pix_fmt, int width, int height, PaddedLayout *layout);

// Allocates one zeroed buffer (av_mallocz) of the padded layout and points
// data and linesize at its planes (unused planes null and 0). Returns the
// buffer, which the caller frees with av_free, or null with data and linesize
// cleared.
uint8_t *AllocPaddedPicture(AVPixelFormat pix_fmt, int width, int height, uint8_t *data[4],
                            int linesize[4]);

// Copies rows of row_bytes bytes from src to dst, each with its own line size.
void CopyRows(uint8_t *dst, ptrdiff_t dst_linesize, const uint8_t *src, ptrdiff_t src_linesize,
              size_t row_bytes, int rows);

// Fills the padding of each of the rows of a packed picture, from pixel width
// to the end of its line size, with copies of the row's last pixel
// (pixel_bytes bytes). The line size must be at least width pixels.
void RepeatLastPixel(uint8_t *data, ptrdiff_t linesize, int width, int rows, int pixel_bytes);
