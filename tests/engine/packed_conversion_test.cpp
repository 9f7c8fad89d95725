// YUV420P -> packed conversions write every pixel of every row, the last one
// of an odd-width row too, whatever libswscale's converter does with it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "packed_conversion.h"
#include "padded_picture.h"

namespace {

struct Size {
    int width, height;
};

const AVPixelFormat kPackedFormats[] = {AV_PIX_FMT_BGR24, AV_PIX_FMT_RGB24, AV_PIX_FMT_BGRA,
                                        AV_PIX_FMT_RGBA,  AV_PIX_FMT_ARGB,  AV_PIX_FMT_ABGR};
const Size kSizes[] = {{1, 1}, {1, 2}, {3, 4}, {5, 3}, {16, 2}, {17, 18}, {177, 101}, {853, 480}};

struct Picture {
    uint8_t *buffer = nullptr;
    uint8_t *data[4] = {};
    int linesize[4] = {};
    Picture(AVPixelFormat format, int w, int h)
    {
        buffer = AllocPaddedPicture(format, w, h, data, linesize);
    }
    ~Picture() { av_free(buffer); }
};

// A YUV420P picture of one colour.
void FillFlat(Picture &yuv, int w, int h, const uint8_t colour[3])
{
    for (int p = 0; p < 3; p++) {
        const int pw = p ? (w + 1) / 2 : w, ph = p ? (h + 1) / 2 : h;
        for (int y = 0; y < ph; y++)
            std::memset(yuv.data[p] + yuv.linesize[p] * y, colour[p], static_cast<size_t>(pw));
    }
}

// A picture of one colour converts to rows whose pixels are all the same
// (libswscale may round rows differently); a pixel
// that kept the poison its row was filled with before was not written. The
// second frame of each conversion goes through what the first one found out.
TEST(PackedConversion, EveryPixelOfEveryRowIsWritten)
{
    av_log_set_level(AV_LOG_ERROR); // not the notes of converters without SIMD
    const uint8_t colours[2][3] = {{120, 100, 160}, {60, 170, 90}};
    const uint8_t poisons[2] = {0x00, 0xff};
    for (AVPixelFormat format : kPackedFormats)
        for (const Size &size : kSizes) {
            const int w = size.width, h = size.height;
            const int bytes = av_get_padded_bits_per_pixel(av_pix_fmt_desc_get(format)) / 8;
            SCOPED_TRACE(std::string(av_get_pix_fmt_name(format)) + " " + std::to_string(w) + "x" +
                         std::to_string(h));
            SwsContext *ctx = nullptr;
            OddRowEnds ends = {};
            Picture yuv(AV_PIX_FMT_YUV420P, w, h), out(format, w, h);
            ASSERT_TRUE(yuv.buffer && out.buffer);
            for (int frame = 0; frame < 2; frame++) {
                FillFlat(yuv, w, h, colours[frame]);
                for (int y = 0; y < h; y++)
                    std::memset(out.data[0] + out.linesize[0] * y, poisons[frame],
                                static_cast<size_t>(w * bytes));
                ASSERT_TRUE(ConvertYuvToPacked(&ctx, &ends, w, h, format, SWS_BICUBIC, yuv.data,
                                               yuv.linesize, out.data, out.linesize));
                for (int y = 0; y < h; y++) {
                    const uint8_t *row = out.data[0] + out.linesize[0] * y;
                    bool all_poison = true;
                    for (int i = 0; i < bytes; i++)
                        all_poison = all_poison && row[i] == poisons[frame];
                    ASSERT_FALSE(all_poison) << "frame " << frame << " row " << y;
                    for (int x = 1; x < w; x++)
                        ASSERT_EQ(std::memcmp(row + x * bytes, row, static_cast<size_t>(bytes)), 0)
                            << "frame " << frame << " row " << y << " pixel " << x;
                }
            }
            sws_freeContext(ctx);
            FreeOddRowEnds(&ends);
        }
}

} // namespace
