/*
 * Converts YUV420P pictures to packed pixels and makes up for conversions that skip the last pixel
 * of odd-width rows. ConvertYuvToPacked sends even widths straight through the cached context; an
 * odd width is first tested by LeavesRowEnds, and the answer is kept in OddRowEnds. If pixels are
 * left out, ConvertWidened redoes the picture one column wider from the copy that WidenSource
 * makes. The answer and the widened buffers hold for one set of sizes, format and flags, and are
 * dropped when any of these changes. The caller keeps OddRowEnds between frames and releases it
 * with FreeOddRowEnds.
 */
#include "packed_conversion.h"

#include "padded_picture.h"

#include <cstring>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Bytes per pixel with unused bits counted, such as 24 / 8 = 3 for BGR24. An unknown format or one
// of less than 8 bits gives 0, which ConvertYuvToPacked rejects.
int PixelBytes(AVPixelFormat format)
{
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
    return desc ? av_get_padded_bits_per_pixel(desc) / 8 : 0;
}

// Address of the last visible pixel of row y: with a line size of 64, width 5 and 3 bytes per
// pixel, row 2 gives 128 + 12 = 140. The casts come before the products so that these do not
// overflow an int.
uint8_t *RowEnd(uint8_t *data, int linesize, int y, int width, int pixel_bytes)
{
    return data + static_cast<ptrdiff_t>(linesize) * y +
           static_cast<ptrdiff_t>(width - 1) * pixel_bytes;
}

void MarkRowEnds(uint8_t *data, int linesize, int width, int height, int pixel_bytes, uint8_t value)
{
    for (int y = 0; y < height; y++)
        std::memset(RowEnd(data, linesize, y, width, pixel_bytes), value,
                    static_cast<size_t>(pixel_bytes));
}

bool RowEndHolds(const uint8_t *pixel, int pixel_bytes, uint8_t value)
{
    for (int i = 0; i < pixel_bytes; i++)
        if (pixel[i] != value)
            return false;
    return true;
}

// Whether ctx leaves the last pixel of some row unwritten: 1 or 0, or -1 when
// its scratch cannot be allocated. It converts src into dst twice, so dst
// holds the conversion afterwards.
int LeavesRowEnds(SwsContext *ctx, int width, int height, int pixel_bytes,
                  const uint8_t *const src[4], const int src_linesize[4], uint8_t *const dst[4],
                  const int dst_linesize[4])
{
    // One flag per row: whether its last pixel still held 0x00 after the first pass.
    auto *kept = static_cast<uint8_t *>(av_malloc(static_cast<size_t>(height)));
    if (!kept)
        return -1;
    MarkRowEnds(dst[0], dst_linesize[0], width, height, pixel_bytes, 0x00);
    sws_scale(ctx, src, src_linesize, 0, height, dst, dst_linesize);
    for (int y = 0; y < height; y++)
        kept[y] =
            RowEndHolds(RowEnd(dst[0], dst_linesize[0], y, width, pixel_bytes), pixel_bytes, 0x00);
    // One marker would not do, because a converter may really write that value. A black BGR24
    // pixel is 00 00 00 and looks untouched after the first pass, but it is not ff ff ff after
    // this one, so its row counts as written.
    MarkRowEnds(dst[0], dst_linesize[0], width, height, pixel_bytes, 0xff);
    sws_scale(ctx, src, src_linesize, 0, height, dst, dst_linesize);
    int leaves = 0;
    for (int y = 0; y < height; y++)
        if (kept[y] &&
            RowEndHolds(RowEnd(dst[0], dst_linesize[0], y, width, pixel_bytes), pixel_bytes, 0xff))
            leaves = 1;
    av_free(kept);
    return leaves;
}

// The source at width + 1: each luma row gains a copy of its last sample; the
// chroma rows, (width + 1) / 2 samples either way, are copied as they are.
void WidenSource(OddRowEnds *ends, int width, int height, const uint8_t *const src[4],
                 const int src_linesize[4])
{
    for (int y = 0; y < height; y++) {
        uint8_t *row = ends->wide_data[0] + static_cast<ptrdiff_t>(ends->wide_linesize[0]) * y;
        std::memcpy(row, src[0] + static_cast<ptrdiff_t>(src_linesize[0]) * y,
                    static_cast<size_t>(width));
        row[width] = row[width - 1];
    }
    const size_t chroma_width = static_cast<size_t>(width + 1) / 2;
    for (int p = 1; p < 3; p++)
        CopyRows(ends->wide_data[p], ends->wide_linesize[p], src[p], src_linesize[p], chroma_width,
                 (height + 1) / 2);
}

// Writes width + 1 pixels into each row of dst, which is why its rows need the spare pixel. On
// failure the stored answer stays, so the next call comes here again and retries.
bool ConvertWidened(OddRowEnds *ends, int width, int height, AVPixelFormat dst_format, int flags,
                    const uint8_t *const src[4], const int src_linesize[4], uint8_t *const dst[4],
                    const int dst_linesize[4])
{
    ends->wide_ctx =
        sws_getCachedContext(ends->wide_ctx, width + 1, height, AV_PIX_FMT_YUV420P, width + 1,
                             height, dst_format, flags, nullptr, nullptr, nullptr);
    if (!ends->wide_ctx)
        return false;
    // The buffer carries no size of its own. Reusing it is right only because ConvertYuvToPacked
    // calls FreeWidened whenever the checked size changes.
    if (!ends->wide_buffer) {
        ends->wide_buffer = AllocPaddedPicture(AV_PIX_FMT_YUV420P, width + 1, height,
                                               ends->wide_data, ends->wide_linesize);
        if (!ends->wide_buffer)
            return false;
    }
    WidenSource(ends, width, height, src, src_linesize);
    sws_scale(ends->wide_ctx, ends->wide_data, ends->wide_linesize, 0, height, dst, dst_linesize);
    return true;
}

bool CheckedFor(const OddRowEnds *ends, int width, int height, AVPixelFormat dst_format, int flags)
{
    return ends->checked && ends->checked_width == width && ends->checked_height == height &&
           ends->checked_format == dst_format && ends->checked_flags == flags;
}

// Both free calls accept null, so this also works before anything was allocated. The null buffer
// is what makes ConvertWidened allocate again.
void FreeWidened(OddRowEnds *ends)
{
    sws_freeContext(ends->wide_ctx);
    ends->wide_ctx = nullptr;
    av_freep(&ends->wide_buffer);
    for (int i = 0; i < 4; i++) {
        ends->wide_data[i] = nullptr;
        ends->wide_linesize[i] = 0;
    }
}

} // namespace

bool ConvertYuvToPacked(SwsContext **ctx, OddRowEnds *ends, int width, int height,
                        AVPixelFormat dst_format, int flags, const uint8_t *const src[4],
                        const int src_linesize[4], uint8_t *const dst[4], const int dst_linesize[4])
{
    *ctx = sws_getCachedContext(*ctx, width, height, AV_PIX_FMT_YUV420P, width, height, dst_format,
                                flags, nullptr, nullptr, nullptr);
    const int pixel_bytes = PixelBytes(dst_format);
    if (!*ctx || pixel_bytes <= 0)
        return false;
    if (width % 2 == 0 || !ends) {
        sws_scale(*ctx, src, src_linesize, 0, height, dst, dst_linesize);
        return true;
    }
    if (!CheckedFor(ends, width, height, dst_format, flags)) {
        FreeWidened(ends);
        // Cleared before the test, so that a failed allocation leaves no answer behind and the
        // next call tests again.
        ends->checked = false;
        const int leaves =
            LeavesRowEnds(*ctx, width, height, pixel_bytes, src, src_linesize, dst, dst_linesize);
        if (leaves < 0)
            return false;
        ends->checked = true;
        ends->checked_width = width;
        ends->checked_height = height;
        ends->checked_format = dst_format;
        ends->checked_flags = flags;
        // When this is true, control goes on to ConvertWidened, which overwrites the 0xff pixels
        // that the test left in dst.
        ends->widened = leaves == 1;
        if (!ends->widened)
            return true; // dst holds the conversion
    } else if (!ends->widened) {
        sws_scale(*ctx, src, src_linesize, 0, height, dst, dst_linesize);
        return true;
    }
    return ConvertWidened(ends, width, height, dst_format, flags, src, src_linesize, dst,
                          dst_linesize);
}

void FreeOddRowEnds(OddRowEnds *ends)
{
    // Must come before the memset, which would otherwise wipe the pointers and leak what they
    // hold. Afterwards ends is as good as new and can be used again; the context passed as *ctx
    // remains the caller's to free.
    FreeWidened(ends);
    std::memset(ends, 0, sizeof(*ends));
}
