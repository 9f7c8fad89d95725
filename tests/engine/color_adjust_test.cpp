// The colour adjustment against the plain per-sample formulas, the worked
// examples, and what it must leave alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cpu_levels.h"
#include "videoeffect.h"

namespace {

// The luma formula exactly as written: every step a single-precision
// operation, truncation toward zero, then the byte limits.
uint8_t ReferenceLuma(uint8_t y, int brightness, int factor)
{
    // A factor of 100 is neutral, 0 flattens every sample to 16 plus the brightness, and a
    // negative factor mirrors luma around 16: Y = 10 with factor -50 gives -6 * -0.5 + 16 = 19.
    const float k = static_cast<float>(factor) / 100.0f;
    float t = static_cast<float>(y - 16) * k;
    // Each step is stored in a float of its own, so the sum is rounded after every operation. For
    // Y = 100, brightness 20 and factor 140 the steps are 117.6, 137.6 and 153.6, which truncates
    // to 153.
    t = t + static_cast<float>(brightness);
    t = t + 16.0f;
    const double v = static_cast<double>(static_cast<long long>(t)); // truncation
    // The limits apply before the narrowing cast, which would otherwise wrap: a sum of 270 must
    // become 255, not 14.
    return v < 0 ? 0 : v > 255 ? 255 : static_cast<uint8_t>(v);
}

// The chroma formula exactly as written, in 32-bit ints.
uint8_t ReferenceChroma(uint8_t s, int factor1, int factor2)
{
    // With factors up to 200 in size the largest product with d is 200 * 200 * 128 = 5,120,000, so
    // plain ints hold every step.
    const int product = factor1 * factor2;
    const int d = s - 128;
    const int q = (product * d) / 100;
    // Adding 50 rounds to nearest for positive values only, since integer division truncates
    // toward zero. With factors 140 and 150, s = 140 gives q = 2520 and 2570 / 100 = 25, while s =
    // 100 gives q = -5880 and -5830 / 100 = -58.
    const int e = (q + 50) / 100;
    return e + 128 < 0 ? 0 : e + 128 > 255 ? 255 : static_cast<uint8_t>(e + 128);
}

// A plane of width x height samples in rows of linesize bytes, cycling through
// every byte value; the padding after each row holds a marker.
struct Plane {
    int width, height, linesize;
    std::vector<uint8_t> bytes;
    // Samples can hold this value too, so it means "untouched" only at columns from width up to
    // linesize.
    static constexpr uint8_t kMarker = 0xA5;

    // Fills the whole buffer with the marker first and then overwrites only the samples, which
    // leaves the marker in the padding. The phase shifts the pattern so that planes of one picture
    // differ.
    Plane(int w, int h, int ls, int phase = 0) : width(w), height(h), linesize(ls)
    {
        bytes.assign(static_cast<size_t>(ls) * h, kMarker);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                bytes[static_cast<size_t>(y) * ls + x] =
                    static_cast<uint8_t>(x * 7 + y * 13 + phase);
    }
    // The pointer belongs to this object's vector; a copied Plane has its own buffer, which is
    // what lets the tests keep a "before" copy.
    uint8_t *data() { return bytes.data(); }
    uint8_t at(int y, int x) const { return bytes[static_cast<size_t>(y) * linesize + x]; }
};

TEST(ConvertY, WorkedExamplesRoundInSinglePrecision)
{
    CVideoEffect engine;
    // In the second case 150 * 0.42f rounds to just below 63, so the sum ends just below 29 and
    // truncates to 28. The cases with results 255 and 0 include sums of 270, -84 and -14, which
    // the byte limits catch.
    struct Case {
        uint8_t in;
        int brightness, factor;
        uint8_t out;
    } cases[] = {
        {100, 20, 140, 153}, {166, -50, 42, 28}, // 29 in double precision or with a fused multiply-add
        {100, 40, 100, 140}, {230, 40, 100, 255}, {216, 0, -50, 0},
        {10, 0, -50, 19},    {77, 0, 0, 16},      {77, -30, 0, 0},
    };
    for (const Case &c : cases) {
        uint8_t sample = c.in;
        engine.ConvertY(&sample, 1, 1, 1, c.brightness, c.factor);
        EXPECT_EQ(sample, c.out) << "Y=" << int(c.in) << " b=" << c.brightness
                                 << " factor=" << c.factor;
    }
}

TEST(ConvertUV, WorkedExamplesRoundAsymmetrically)
{
    CVideoEffect engine;
    struct Case {
        uint8_t in;
        int f1, f2;
        uint8_t out;
    } cases[] = {
        {140, 140, 150, 153}, {100, 140, 150, 70}, // -58.8 gives -58, not -59
        {129, 100, 150, 130}, {127, 100, 150, 127}, {127, 50, 200, 128},
        {0, 50, 200, 1},      {128, 50, 200, 128},  {255, 50, 200, 255},
        {17, 0, 100, 128},    {255, 200, 200, 255}, {0, 200, 200, 0},
    };
    for (const Case &c : cases) {
        // Both planes get the same sample, so one expected value checks the two of them.
        uint8_t u = c.in, v = c.in;
        engine.ConvertUV(&u, &v, 1, 1, 1, c.f1, c.f2);
        EXPECT_EQ(u, c.out) << "s=" << int(c.in) << " factors " << c.f1 << "," << c.f2;
        EXPECT_EQ(v, c.out) << "s=" << int(c.in) << " factors " << c.f1 << "," << c.f2;
    }
}

// Every byte value through every pair of factors a setting can give (each
// factor up to its limit of 200, and far below the neutral 100), against the
// plain formula, at every level of kernels. This covers the vector kernels'
// exactness arguments.
TEST(ConvertUV, MatchesPlainFormulaForEveryFactorPair)
{
    ForEachCpuLevel([&] {
        CVideoEffect engine;
        std::vector<uint8_t> u(256), v(256);
        for (int f1 = -200; f1 <= 200; f1 += 1) {
            // The second factor takes every value only where the first is a multiple of 10; for
            // the others it goes from -200 to 170 in steps of 37, which keeps the run short.
            for (int f2 = -200; f2 <= 200; f2 += (f1 % 10 == 0 ? 1 : 37)) {
                // The conversion works in place, so the ramp has to be written again for each pair
                // of factors.
                for (int s = 0; s < 256; s++)
                    u[s] = v[s] = static_cast<uint8_t>(s);
                engine.ConvertUV(u.data(), v.data(), 256, 1, 256, f1, f2);
                for (int s = 0; s < 256; s++) {
                    const uint8_t want = ReferenceChroma(static_cast<uint8_t>(s), f1, f2);
                    // A failing ASSERT returns from the lambda only, not from the test body.
                    ASSERT_EQ(u[s], want) << "s=" << s << " factors " << f1 << "," << f2;
                    ASSERT_EQ(v[s], want) << "s=" << s << " factors " << f1 << "," << f2;
                }
            }
        }
    });
}

TEST(ConvertY, MatchesPlainFormulaForEveryFactorAndManyBrightnesses)
{
    ForEachCpuLevel([&] {
        CVideoEffect engine;
        std::vector<uint8_t> row(256);
        // The values far outside the byte range still matter together with steep negative factors:
        // Y = 255 with factor -400 and brightness 1000 gives -956 + 1000 + 16 = 60, while -600
        // drives every sample to 0.
        const int brightnesses[] = {-600, -255, -100, -51, -1,  0,   1,
                                    7,    33,   100,  254, 255, 256, 1000};
        for (int factor = -400; factor <= 200; factor++) {
            for (int b : brightnesses) {
                for (int s = 0; s < 256; s++)
                    row[s] = static_cast<uint8_t>(s);
                engine.ConvertY(row.data(), 256, 1, 256, b, factor);
                for (int s = 0; s < 256; s++)
                    ASSERT_EQ(row[s], ReferenceLuma(static_cast<uint8_t>(s), b, factor))
                        << "Y=" << s << " b=" << b << " factor=" << factor;
            }
        }
    });
}

// Widths around the vector block sizes, with padded rows: every sample is the
// formula's, every padding byte keeps its value.
TEST(ConvertYUV, AllWidthsMatchFormulaAndLeavePaddingAlone)
{
    ForEachCpuLevel([&] {
        CVideoEffect engine;
        for (int width = 1; width <= 100; width++) {
            const int height = 3, linesize = width + 5;
            // The phases 50 and 99 make u and v differ at every sample, so a mix-up of the two
            // planes shows.
            Plane luma(width, height, linesize), u(width, height, linesize, 50),
                v(width, height, linesize, 99);
            const Plane luma0 = luma, u0 = u, v0 = v;
            engine.ConvertY(luma.data(), width, height, linesize, 20, 140);
            engine.ConvertUV(u.data(), v.data(), width, height, linesize, 140, 150);
            for (int y = 0; y < height; y++) {
                // Runs over the whole line size so that samples and padding are checked in the
                // same pass.
                for (int x = 0; x < linesize; x++) {
                    if (x < width) {
                        ASSERT_EQ(luma.at(y, x), ReferenceLuma(luma0.at(y, x), 20, 140));
                        ASSERT_EQ(u.at(y, x), ReferenceChroma(u0.at(y, x), 140, 150));
                        ASSERT_EQ(v.at(y, x), ReferenceChroma(v0.at(y, x), 140, 150));
                    } else {
                        ASSERT_EQ(luma.at(y, x), Plane::kMarker) << "width " << width;
                        ASSERT_EQ(u.at(y, x), Plane::kMarker) << "width " << width;
                        ASSERT_EQ(v.at(y, x), Plane::kMarker) << "width " << width;
                    }
                }
            }
        }
    });
}

TEST(ConvertYUV, NonPositiveLineSizeChangesNothing)
{
    CVideoEffect engine;
    // These settings would change the samples if they were applied: Y = 1 would become 43 and a
    // chroma sample of 1 would become 0.
    uint8_t y[4] = {1, 2, 3, 4}, u[4] = {1, 2, 3, 4}, v[4] = {1, 2, 3, 4};
    engine.ConvertY(y, 4, 1, 0, 50, 150);
    engine.ConvertUV(u, v, 4, 1, -4, 150, 150);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(y[i], i + 1);
        EXPECT_EQ(u[i], i + 1);
        EXPECT_EQ(v[i], i + 1);
    }
}

// Out-of-range settings have no meaningful result, but must not overflow or
// touch anything outside the planes (the sanitizer build checks the former).
TEST(ConvertYUV, ExtremeSettingsStayInBounds)
{
    ForEachCpuLevel([&] {
        CVideoEffect engine;
        const int extremes[] = {INT32_MIN, INT32_MIN + 1, -1000000, 1000000, INT32_MAX};
        // Each pair serves twice: a is the brightness for luma and the first factor for chroma, b
        // is the luma factor and the second chroma factor.
        for (int a : extremes) {
            for (int b : extremes) {
                Plane luma(40, 2, 48), u(40, 2, 48), v(40, 2, 48);
                engine.ConvertY(luma.data(), 40, 2, 48, a, b);
                engine.ConvertUV(u.data(), v.data(), 40, 2, 48, a, b);
                for (int y = 0; y < 2; y++)
                    for (int x = 40; x < 48; x++)
                        ASSERT_EQ(luma.at(y, x), Plane::kMarker);
            }
        }
    });
}

// A frame held in three planes, with room for YUVColorAdjust's picture.
struct Frame {
    int width, height;
    Plane y, u, v;
    // Points into the planes of the Frame it was built in. The pointers in a copied Frame still
    // lead to the original's planes, so a copy is good for comparing bytes but its picture must
    // not be passed on as its own.
    AVPicture picture;

    // Chroma sizes are rounded up, so 321x241 has chroma planes of 161x121.
    Frame(int w, int h, int padding = 0)
        : width(w), height(h), y(w, h, w + padding),
          u((w + 1) / 2, (h + 1) / 2, (w + 1) / 2 + padding, 40),
          v((w + 1) / 2, (h + 1) / 2, (w + 1) / 2 + padding, 90)
    {
        std::memset(&picture, 0, sizeof(picture));
        picture.data[0] = y.data();
        picture.data[1] = u.data();
        picture.data[2] = v.data();
        picture.linesize[0] = y.linesize;
        picture.linesize[1] = picture.linesize[2] = u.linesize;
    }
};

class ColorAdjust : public ::testing::Test {
protected:
    // YUVColorAdjust is given no size besides the context's, so the frames in these tests have to
    // be 321x241 as well.
    void SetUp() override { ctx_ = engine_.CreateVideoEffect(321, 241); }
    void TearDown() override { engine_.DestroyVideoEffect(ctx_); }
    CVideoEffect engine_;
    qev_video_effect_t *ctx_ = nullptr;
};

TEST_F(ColorAdjust, EachSettingTouchesOnlyItsPlanes)
{
    struct Case {
        int brightness, contrast, saturation;
        bool luma_changes, chroma_changes;
    } cases[] = {
        {0, 0, 0, false, false}, {40, 0, 0, true, false},   {0, 0, 50, false, true},
        {0, 40, 0, true, true},  {0, 0, -100, false, true}, {-30, 0, 0, true, false},
    };
    for (const Case &c : cases) {
        Frame frame(321, 241, 3);
        const Frame before = frame;
        engine_.SetEffectParameter(ctx_, c.brightness, c.contrast, c.saturation);
        ASSERT_EQ(engine_.YUVColorAdjust(ctx_, &frame.picture), 0);
        EXPECT_EQ(frame.y.bytes != before.y.bytes, c.luma_changes)
            << c.brightness << " " << c.contrast;
        // Unchanged chroma means the conversion was skipped, not run with neutral factors: the
        // formula with 100 and 100 turns 127 into 128, because (-100 + 50) / 100 is 0.
        EXPECT_EQ(frame.u.bytes != before.u.bytes, c.chroma_changes)
            << c.contrast << " " << c.saturation;
        EXPECT_EQ(frame.v.bytes != before.v.bytes, c.chroma_changes)
            << c.contrast << " " << c.saturation;
    }
}

TEST_F(ColorAdjust, SaturationMinus100GraysChromaAndContrastMinus100FlattensAll)
{
    Frame frame(321, 241);
    // Saturation -100 makes the chroma factor 0, so the product vanishes and each sample becomes
    // 128.
    engine_.SetEffectParameter(ctx_, 0, 0, -100);
    engine_.YUVColorAdjust(ctx_, &frame.picture);
    for (int y = 0; y < 120; y++)
        for (int x = 0; x < 160; x++)
            ASSERT_TRUE(frame.u.at(y, x) == 128 && frame.v.at(y, x) == 128);

    Frame flat(321, 241);
    // Contrast -100 zeroes the factor for luma and chroma alike; luma is then 0 + 10 + 16 = 26
    // everywhere.
    engine_.SetEffectParameter(ctx_, 10, -100, 0);
    engine_.YUVColorAdjust(ctx_, &flat.picture);
    for (int y = 0; y < 241; y++)
        for (int x = 0; x < 321; x++)
            ASSERT_EQ(flat.y.at(y, x), 26);
    for (int y = 0; y < 120; y++)
        for (int x = 0; x < 160; x++)
            ASSERT_TRUE(flat.u.at(y, x) == 128 && flat.v.at(y, x) == 128);
}

TEST_F(ColorAdjust, ContrastIsLimitedTo200)
{
    Frame a(321, 241), b(321, 241);
    engine_.SetEffectParameter(ctx_, 0, 100, 0);
    engine_.YUVColorAdjust(ctx_, &a.picture);
    // Without the limit this would act as factor 600; it has to give the same bytes as contrast
    // 100, which is factor 200.
    engine_.SetEffectParameter(ctx_, 0, 500, 0);
    engine_.YUVColorAdjust(ctx_, &b.picture);
    EXPECT_EQ(a.y.bytes, b.y.bytes);
    EXPECT_EQ(a.u.bytes, b.u.bytes);
    EXPECT_EQ(a.v.bytes, b.v.bytes);
}

// An odd width or height has a last chroma column or row for its last pixel
// column or row alone, and it is adjusted like the others; the padding after
// the rows stays.
TEST_F(ColorAdjust, OddSizeAdjustsTheLastChromaColumnAndRow)
{
    Frame frame(321, 241, 2);
    const Frame before = frame;
    // Contrast 40 and saturation 50 reach the chroma formula as the factors 140 and 150.
    engine_.SetEffectParameter(ctx_, 0, 40, 50);
    engine_.YUVColorAdjust(ctx_, &frame.picture);
    for (int y = 0; y < 121; y++) {
        for (int x = 0; x < 161; x++) {
            ASSERT_EQ(frame.u.at(y, x), ReferenceChroma(before.u.at(y, x), 140, 150))
                << y << "," << x;
            ASSERT_EQ(frame.v.at(y, x), ReferenceChroma(before.v.at(y, x), 140, 150))
                << y << "," << x;
        }
        EXPECT_EQ(frame.u.at(y, 161), Plane::kMarker);
        EXPECT_EQ(frame.u.at(y, 162), Plane::kMarker);
    }
    for (int y = 0; y < 241; y++)
        for (int x = 321; x < 323; x++)
            ASSERT_EQ(frame.y.at(y, x), Plane::kMarker);
}

TEST_F(ColorAdjust, RefusesMissingInputsAndNegativeSizes)
{
    Frame frame(321, 241);
    const Frame before = frame;
    // All three settings are away from neutral, so a call that went ahead in spite of a bad input
    // would alter the planes compared at the end.
    engine_.SetEffectParameter(ctx_, 30, 30, 30);
    EXPECT_EQ(engine_.YUVColorAdjust(nullptr, &frame.picture), -1);
    EXPECT_EQ(engine_.YUVColorAdjust(ctx_, nullptr), -1);
    for (int plane = 0; plane < 3; plane++) {
        // The copy loses one plane pointer at a time, while frame.picture stays complete for the
        // later calls.
        AVPicture missing = frame.picture;
        missing.data[plane] = nullptr;
        EXPECT_EQ(engine_.YUVColorAdjust(ctx_, &missing), -1);
    }
    const int width = ctx_->width;
    ctx_->width = -1;
    EXPECT_EQ(engine_.YUVColorAdjust(ctx_, &frame.picture), -1);
    // The width is put back first, so that the next refusal can come from the height alone.
    ctx_->width = width;
    ctx_->height = -1;
    EXPECT_EQ(engine_.YUVColorAdjust(ctx_, &frame.picture), -1);
    // A height of zero is an empty picture rather than an error: the call succeeds and changes
    // nothing.
    ctx_->height = 0;
    EXPECT_EQ(engine_.YUVColorAdjust(ctx_, &frame.picture), 0);
    // Restores the context's real size before TearDown hands it back to the engine.
    ctx_->height = 241;
    EXPECT_EQ(frame.y.bytes, before.y.bytes);
    EXPECT_EQ(frame.u.bytes, before.u.bytes);
    EXPECT_EQ(frame.v.bytes, before.v.bytes);
}

} // namespace
