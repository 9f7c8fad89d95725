// Frames of odd width or height through ProcessFrame: the colour adjustment
// reaches the last chroma column and row, and the conversion back takes the
// last chroma sample of a row from the row's last pixel alone.
#include <gtest/gtest.h>

#include <string>

#include "test_pattern.h"
#include "videoeffect.h"

namespace {

struct Size {
    int width, height;
};

const Size kOddSizes[] = {{1, 1}, {3, 3}, {5, 2}, {2, 5}, {97, 61}, {853, 479}, {853, 480}};

std::string Text(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

// Saturation -100 makes every chroma sample 128, the last column and row too.
TEST(OddSizes, NoSaturationGraysEveryChromaSample)
{
    for (const Size &size : kOddSizes) {
        SCOPED_TRACE(Text(size));
        YuvFrame frame(size.width, size.height);
        FillTestPattern(frame);
        CVideoEffect engine;
        qev_video_effect_t *ctx = engine.CreateVideoEffect(size.width, size.height);
        ASSERT_NE(ctx, nullptr);
        engine.SetEffectParameter(ctx, 0, 0, -100);
        ASSERT_EQ(engine.ProcessFrame(ctx, frame.data(0), frame.data(1), frame.data(2),
                                      frame.linesize[0], frame.linesize[1], 0),
                  0);
        engine.DestroyVideoEffect(ctx);
        for (int p = 1; p < 3; p++)
            for (int y = 0; y < (size.height + 1) / 2; y++)
                for (int x = 0; x < (size.width + 1) / 2; x++)
                    ASSERT_EQ(frame.plane[p][static_cast<size_t>(y) * frame.linesize[p] + x], 128)
                        << "plane " << p << " row " << y << " column " << x;
    }
}

// A picture of one colour whose rows each start with a pixel of another: after
// the working picture and back, the last chroma column holds the colour's
// chroma, as the middle of the row does. Were the pixel after a row's last one
// (the next row's first) mixed in, it would not.
TEST(OddSizes, LastChromaColumnComesFromTheLastPixel)
{
    for (const Size &size : kOddSizes) {
        if (size.width < 17 || size.width % 2 == 0)
            continue;
        SCOPED_TRACE(Text(size));
        const int w = size.width, h = size.height, cw = (w + 1) / 2;
        CVideoEffect engine;
        qev_video_effect_t *ctx = engine.CreateVideoEffect(w, h);
        ASSERT_NE(ctx, nullptr);
        const int ids[] = {0};
        engine.SetSpecialEffectArray(ctx, ids, 1);
        YuvFrame frame(w, h);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                frame.plane[0][static_cast<size_t>(y) * frame.linesize[0] + x] = x < 2 ? 220 : 90;
        for (int p = 1; p < 3; p++)
            for (int y = 0; y < (h + 1) / 2; y++)
                for (int x = 0; x < cw; x++)
                    frame.plane[p][static_cast<size_t>(y) * frame.linesize[p] + x] =
                        static_cast<uint8_t>(x == 0 ? 40 * p : 100 + 40 * p);
        ASSERT_EQ(engine.ProcessFrame(ctx, frame.data(0), frame.data(1), frame.data(2),
                                      frame.linesize[0], frame.linesize[1], 0),
                  0);
        engine.DestroyVideoEffect(ctx);
        for (int p = 1; p < 3; p++)
            for (int y = 0; y < (h + 1) / 2; y++) {
                const uint8_t *row = &frame.plane[p][static_cast<size_t>(y) * frame.linesize[p]];
                ASSERT_EQ(row[cw - 1], row[cw / 2]) << "plane " << p << " row " << y;
            }
    }
}

} // namespace
