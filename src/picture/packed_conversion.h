// YUV420P -> packed pixels (BGR24, RGB24, BGRA, ...) at unchanged size, with
// every pixel of every row written whatever libswscale's converter does.
//
// Some of libswscale's converters work on pairs of pixels and leave the last
// pixel of an odd-width row unwritten (seen for frames of even height): on
// x86-64 those to ARGB and ABGR in every version, and from libswscale 8 on
// those to BGR24, RGB24, BGRA and RGBA too when the processor has no SSSE3;
// on aarch64 those to all six. Whether a conversion does so depends only on
// its sizes, formats, flags and processor, so it is found out once, on the
// first frame: the frame is converted twice, into a destination whose rows end
// in a pixel of 0x00 bytes and then of 0xff bytes; a pixel that keeps both was
// not written. A conversion that leaves pixels is from then on done at width
// + 1, from a copy of the source whose luma rows repeat their last sample (an
// odd width's chroma rows already have the sample that pixel needs), and the
// destination takes its first width pixels. Conversions that write every
// pixel are used as they are, so their bytes do not change.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct SwsContext;

// What a conversion of odd width needs besides its libswscale context: the
// answer of the check and the widened conversion. All zero (OddRowEnds{})
// before the first use.
struct OddRowEnds {
    SwsContext *wide_ctx; // (width + 1) x height, for a conversion that leaves pixels
    uint8_t *wide_buffer; // the source widened by one column, a padded YUV420P picture
    uint8_t *wide_data[4];
    int wide_linesize[4];
    // What the check below was made for, and its answer.
    int checked_width;
    int checked_height;
    int checked_flags;
    AVPixelFormat checked_format;
    bool checked;
    bool widened; // the conversion leaves pixels: it goes through wide_ctx
};

// Converts the width x height YUV420P picture src into dst, a picture of
// dst_format, which must have whole-byte packed pixels, with libswscale's
// flags, through the cached context *ctx (sws_getCachedContext's). ends may
// be null for an even width. dst's rows must have room for width + 1 pixels and for what
// libswscale writes past the width (a padded picture, AllocPaddedPicture, has
// it). Returns false when libswscale gives no conversion or a scratch buffer
// cannot be allocated.
bool ConvertYuvToPacked(SwsContext **ctx, OddRowEnds *ends, int width, int height,
                        AVPixelFormat dst_format, int flags, const uint8_t *const src[4],
                        const int src_linesize[4], uint8_t *const dst[4],
                        const int dst_linesize[4]);

// Frees what ends holds and clears it.
void FreeOddRowEnds(OddRowEnds *ends);
