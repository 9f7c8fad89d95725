// Tone effects: gray, wood carving, invert, old film, shade.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "effect_fixture.h"
#include "videoeffect_tone_reference.h"

namespace {

using Method = CVideoEffect::EffectMethod;
using Bgr = std::array<uint8_t, 3>;

// The formulas written out plainly, pixel by pixel over the effect area: the
// references the effects are compared with.
void ForEachAreaPixel(EffectPicture &picture, const std::function<void(int y, uint8_t *p)> &f)
{
    const qev_video_effect_t *ctx = picture.ctx();
    for (int y = ctx->etop; y < ctx->etop + ctx->eheight; y++)
        for (int x = ctx->eleft; x < ctx->eleft + ctx->ewidth; x++)
            f(y, picture.Pixel(y, x));
}

void ReferenceGray(EffectPicture &picture)
{
    ForEachAreaPixel(picture, [](int, uint8_t *p) {
        const int v = (30 * p[0] + 59 * p[1] + 11 * p[2]) / 100;
        p[0] = p[1] = p[2] = static_cast<uint8_t>(v);
    });
}

void ReferenceWoodcarving(EffectPicture &picture)
{
    ForEachAreaPixel(picture, [](int, uint8_t *p) {
        const int s = p[0] + p[1] + p[2];
        p[0] = p[1] = p[2] = s > 332 ? 255 : 0;
    });
}

void ReferenceInvert(EffectPicture &picture)
{
    ForEachAreaPixel(picture, [](int, uint8_t *p) {
        for (int c = 0; c < 3; c++)
            p[c] = static_cast<uint8_t>(255 - p[c]);
    });
}

// Old film in double precision, as the effect is defined.
Bgr OldFilmOf(uint8_t g)
{
    if (g <= 10)
        return {g, g, g};
    const double t = g * 0.9;
    const uint8_t low = static_cast<uint8_t>(static_cast<int>(t));
    const uint8_t high = static_cast<uint8_t>(static_cast<int>(t + 25.0));
    return {low, high, high};
}

void ReferenceOldFilm(EffectPicture &picture)
{
    ForEachAreaPixel(picture, [](int, uint8_t *p) {
        const Bgr v = OldFilmOf(p[1]);
        p[0] = v[0];
        p[1] = v[1];
        p[2] = v[2];
    });
}

// Shade in single precision, the factor from the row in the whole picture.
void ReferenceShade(EffectPicture &picture)
{
    const float below = static_cast<float>(picture.ctx()->etop + picture.ctx()->eheight);
    ForEachAreaPixel(picture, [below](int y, uint8_t *p) {
        const float f = static_cast<float>(y) / below;
        for (int c = 0; c < 3; c++)
            p[c] = static_cast<uint8_t>(static_cast<int>(static_cast<float>(p[c]) * f));
    });
}

struct ToneEffect {
    const char *name;
    Method method;
    void (*reference)(EffectPicture &);
    int null_result;
};

const ToneEffect kToneEffects[] = {
    {"gray", &CVideoEffect::GrayEffect, ReferenceGray, -1},
    {"wood carving", &CVideoEffect::WoodcarvingEffect, ReferenceWoodcarving, 0},
    {"invert", &CVideoEffect::InvertEffect, ReferenceInvert, 0},
    {"old film", &CVideoEffect::OldFilmEffect, ReferenceOldFilm, 0},
    {"shade", &CVideoEffect::ShadeEffect, ReferenceShade, 0},
};

Bgr At(EffectPicture &picture, int y, int x)
{
    const uint8_t *p = picture.Pixel(y, x);
    return {p[0], p[1], p[2]};
}

// The two pixels of the worked example on row 50 of a picture whose area ends
// at row 100 (shade factor 0.5).
TEST(ToneEffects, WorkedExample)
{
    const struct {
        Method method;
        Bgr first, second;
    } kCases[] = {
        {&CVideoEffect::GrayEffect, {124, 124, 124}, {36, 36, 36}},
        {&CVideoEffect::WoodcarvingEffect, {255, 255, 255}, {0, 0, 0}},
        {&CVideoEffect::InvertEffect, {55, 155, 205}, {225, 245, 55}},
        {&CVideoEffect::OldFilmEffect, {90, 115, 115}, {10, 10, 10}},
        {&CVideoEffect::ShadeEffect, {100, 50, 25}, {15, 5, 100}},
    };
    for (const auto &c : kCases) {
        EffectPicture picture(2, 100);
        picture.Set(50, 0, 200, 100, 50);
        picture.Set(50, 1, 30, 10, 200);
        EXPECT_EQ(picture.Run(c.method), 0);
        EXPECT_EQ(At(picture, 50, 0), c.first);
        EXPECT_EQ(At(picture, 50, 1), c.second);
    }
}

// One pixel through the effects that depend on nothing but its bytes; the
// cases sit on the thresholds and expose a swapped channel.
TEST(ToneEffects, SinglePixels)
{
    const struct {
        const char *what;
        Method method;
        Bgr in, out;
    } kCases[] = {
        {"gray weighs blue 30, red 11", &CVideoEffect::GrayEffect, {200, 100, 50}, {124, 124, 124}},
        {"gray, channels the other way", &CVideoEffect::GrayEffect, {50, 100, 200}, {96, 96, 96}},
        {"gray truncates 0.59", &CVideoEffect::GrayEffect, {0, 1, 0}, {0, 0, 0}},
        {"gray truncates 1.18", &CVideoEffect::GrayEffect, {0, 2, 0}, {1, 1, 1}},
        {"gray of white", &CVideoEffect::GrayEffect, {255, 255, 255}, {255, 255, 255}},
        {"gray of pure red", &CVideoEffect::GrayEffect, {0, 0, 255}, {28, 28, 28}},
        {"wood carving, sum 333",
         &CVideoEffect::WoodcarvingEffect,
         {111, 111, 111},
         {255, 255, 255}},
        {"wood carving, sum 332", &CVideoEffect::WoodcarvingEffect, {110, 111, 111}, {0, 0, 0}},
        {"wood carving, sum 765",
         &CVideoEffect::WoodcarvingEffect,
         {255, 255, 255},
         {255, 255, 255}},
        {"wood carving, sum 0", &CVideoEffect::WoodcarvingEffect, {0, 0, 0}, {0, 0, 0}},
        {"invert", &CVideoEffect::InvertEffect, {0, 128, 255}, {255, 127, 0}},
        {"old film, green 10", &CVideoEffect::OldFilmEffect, {200, 10, 99}, {10, 10, 10}},
        {"old film, green 0", &CVideoEffect::OldFilmEffect, {255, 0, 255}, {0, 0, 0}},
        {"old film, green 11", &CVideoEffect::OldFilmEffect, {0, 11, 0}, {9, 34, 34}},
        {"old film, green 20", &CVideoEffect::OldFilmEffect, {1, 20, 2}, {18, 43, 43}},
        {"old film, green 255", &CVideoEffect::OldFilmEffect, {7, 255, 7}, {229, 254, 254}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        EffectPicture picture(1, 1);
        picture.Set(0, 0, c.in[0], c.in[1], c.in[2]);
        EXPECT_EQ(picture.Run(c.method), 0);
        EXPECT_EQ(At(picture, 0, 0), c.out);
    }
}

// The effect uses integer arithmetic for old film; it must give the double
// formula's bytes for every green value, whatever blue and red are.
TEST(ToneEffects, OldFilmGivesTheDoubleFormulaForEveryGreen)
{
    EffectPicture picture(256, 1);
    for (int g = 0; g < 256; g++)
        picture.Set(0, g, static_cast<uint8_t>(255 - g), static_cast<uint8_t>(g),
                    static_cast<uint8_t>(g * 7));
    picture.Run(&CVideoEffect::OldFilmEffect);
    for (int g = 0; g < 256; g++)
        EXPECT_EQ(At(picture, 0, g), OldFilmOf(static_cast<uint8_t>(g))) << "green " << g;
}

// Shade: the factor is the pixel's row in the whole picture over the first row
// below the area, in single precision.
TEST(ToneEffects, Shade)
{
    const struct {
        const char *what;
        int width, height;
        AreaCase area;
        int row;
        Bgr in, out;
    } kCases[] = {
        {"top row of the picture turns black", 3, 10, {0, 0, 3, 10}, 0, {255, 128, 1}, {0, 0, 0}},
        {"row 99 of 100", 1, 100, {0, 0, 1, 100}, 99, {200, 100, 50}, {198, 99, 49}},
        {"single precision: 200 * 0.525f is 104",
         1,
         40,
         {0, 0, 1, 40},
         21,
         {200, 200, 200},
         {104, 104, 104}},
        {"area rows 100 to 199: top row halved",
         1,
         300,
         {0, 100, 1, 100},
         100,
         {200, 100, 255},
         {100, 50, 127}},
        {"area rows 100 to 199: bottom row by 0.995",
         1,
         300,
         {0, 100, 1, 100},
         199,
         {200, 100, 255},
         {199, 99, 253}},
        {"one-pixel area at row 5 of 6", 4, 6, {2, 5, 1, 1}, 5, {255, 255, 255}, {212, 212, 212}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        EffectPicture picture(c.width, c.height);
        ASSERT_TRUE(picture.SetArea(c.area.left, c.area.top, c.area.width, c.area.height));
        const int x = c.area.left;
        picture.Set(c.row, x, c.in[0], c.in[1], c.in[2]);
        EXPECT_EQ(picture.Run(&CVideoEffect::ShadeEffect), 0);
        EXPECT_EQ(At(picture, c.row, x), c.out);
    }
}

TEST(ToneEffects, InvertTwiceGivesBackThePicture)
{
    EffectPicture picture(37, 23);
    picture.FillNoise(3);
    ASSERT_TRUE(picture.SetArea(5, 2, 30, 19));
    const std::vector<uint8_t> before = picture.Snapshot();
    picture.Run(&CVideoEffect::InvertEffect);
    EXPECT_NE(picture.Snapshot(), before);
    picture.Run(&CVideoEffect::InvertEffect);
    EXPECT_EQ(picture.Snapshot(), before);
}

TEST(ToneEffects, NullContextChangesNothing)
{
    EffectPicture picture(4, 4);
    picture.FillNoise(1);
    const std::vector<uint8_t> before = picture.Snapshot();
    for (const ToneEffect &effect : kToneEffects) {
        EXPECT_EQ((picture.engine().*effect.method)(nullptr, nullptr, 0), effect.null_result)
            << effect.name;
    }
    EXPECT_EQ(picture.Snapshot(), before);
}

// Each effect against its plain formula over odd and even sizes and many
// areas: the whole picture must come out byte for byte as the reference
// leaves it, so that a wrong bound, a pixel changed outside the area or a
// difference between the vectorised and the plain arithmetic shows.
TEST(ToneEffects, MatchThePlainFormulasOverSizesAndAreas)
{
    const struct {
        int width, height;
    } kSizes[] = {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {13, 13}, {25, 12}, {33, 47}, {65, 30}, {97, 5}};
    for (const auto &size : kSizes) {
        for (const AreaCase &area : TestAreas(size.width, size.height)) {
            for (const ToneEffect &effect : kToneEffects) {
                SCOPED_TRACE(std::string(effect.name) + ", " + std::to_string(size.width) + "x" +
                             std::to_string(size.height) + ", " + area.Text());
                EffectPicture picture(size.width, size.height), expected(size.width, size.height);
                ASSERT_TRUE(picture.SetArea(area.left, area.top, area.width, area.height));
                ASSERT_TRUE(expected.SetArea(area.left, area.top, area.width, area.height));
                picture.FillNoise(size.width * 31 + area.top);
                expected.Load(picture.Snapshot());
                EXPECT_EQ(picture.Run(effect.method), 0);
                effect.reference(expected);
                EXPECT_EQ(picture.Snapshot(), expected.Snapshot());
                EXPECT_TRUE(picture.SlackIsZero());
            }
        }
    }
}

// Sizes with widths of 1920 and 1280 and others run the long vector loops and
// their tails; the whole picture as area, and one that starts and ends off a
// vector boundary.
TEST(ToneEffects, MatchThePlainFormulasOnLargePictures)
{
    const struct {
        int width, height;
        AreaCase area;
    } kCases[] = {
        {1920, 8, {0, 0, 1920, 8}},
        {1280, 5, {3, 1, 1271, 4}},
        {641, 7, {0, 0, 641, 7}},
        {333, 11, {17, 2, 301, 9}},
    };
    for (const auto &c : kCases) {
        for (const ToneEffect &effect : kToneEffects) {
            SCOPED_TRACE(std::string(effect.name) + ", " + std::to_string(c.width) + "x" +
                         std::to_string(c.height) + ", " + c.area.Text());
            EffectPicture picture(c.width, c.height), expected(c.width, c.height);
            ASSERT_TRUE(picture.SetArea(c.area.left, c.area.top, c.area.width, c.area.height));
            ASSERT_TRUE(expected.SetArea(c.area.left, c.area.top, c.area.width, c.area.height));
            picture.FillNoise(static_cast<unsigned>(c.width));
            expected.Load(picture.Snapshot());
            picture.Run(effect.method);
            effect.reference(expected);
            EXPECT_EQ(picture.Snapshot(), expected.Snapshot());
            EXPECT_TRUE(picture.SlackIsZero());
        }
    }
}

// ---- The vector loops against the plain per-pixel loops ----

using tone::Simd;

// The instruction sets this processor runs, narrowest first.
std::vector<Simd> RunnableSimds()
{
    std::vector<Simd> simds = {Simd::kPlain};
    if (tone::BestSimd() >= Simd::kSsse3)
        simds.push_back(Simd::kSsse3);
    if (tone::BestSimd() >= Simd::kAvx2)
        simds.push_back(Simd::kAvx2);
    return simds;
}

std::string SimdName(Simd simd)
{
    switch (simd) {
    case Simd::kSsse3:
        return "SSSE3";
    case Simd::kAvx2:
        return "AVX2";
    default:
        return "plain";
    }
}

// An area loop and the plain loop for one row of its area: y is the row in
// the picture and below the first row under the area.
struct ToneLoop {
    const char *name;
    void (*area)(Simd simd, uint8_t *first, size_t pitch, int rows, int cols, int top);
    void (*row)(uint8_t *p, int cols, int y, int below);
};

// The loops that read nothing but each pixel's bytes.
const ToneLoop kPixelLoops[] = {
    {"gray", [](Simd s, uint8_t *f, size_t p, int r, int c, int) { tone::GrayArea(s, f, p, r, c); },
     [](uint8_t *p, int cols, int, int) { tone::GrayPixels(p, cols); }},
    {"wood carving",
     [](Simd s, uint8_t *f, size_t p, int r, int c, int) { tone::WoodcarvingArea(s, f, p, r, c); },
     [](uint8_t *p, int cols, int, int) { tone::WoodcarvingPixels(p, cols); }},
    {"old film",
     [](Simd s, uint8_t *f, size_t p, int r, int c, int) { tone::OldFilmArea(s, f, p, r, c); },
     [](uint8_t *p, int cols, int, int) { tone::OldFilmPixels(p, cols); }},
};

const ToneLoop kShadeLoop = {"shade", tone::ShadeArea, [](uint8_t *p, int cols, int y, int below) {
                                 tone::ShadeBytes(p, static_cast<size_t>(cols) * 3,
                                                  tone::ShadeFactor(y, below));
                             }};

// A BGR24 picture in a buffer of exactly its size, so that the sanitizer
// build reports any read or write past its last byte.
struct Bgr24 {
    int width, height;
    std::vector<uint8_t> bytes;
    size_t Pitch() const { return static_cast<size_t>(width) * 3; }
    uint8_t *At(int y, int x) { return bytes.data() + Pitch() * y + static_cast<size_t>(x) * 3; }
};

Bgr24 NoisePicture(int width, int height, uint32_t seed)
{
    Bgr24 picture{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t &b : picture.bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return picture;
}

// "" if the pictures are equal, else where they first differ.
std::string FirstDifference(const Bgr24 &got, const Bgr24 &want)
{
    for (size_t i = 0; i < got.bytes.size(); i++) {
        if (got.bytes[i] != want.bytes[i]) {
            return "row " + std::to_string(i / got.Pitch()) + " byte " +
                   std::to_string(i % got.Pitch()) + ": " + std::to_string(got.bytes[i]) +
                   " instead of " + std::to_string(want.bytes[i]);
        }
    }
    return "";
}

// Runs the loop on the area of the picture with instruction set simd and the
// plain row loop on the area of a copy. The whole pictures must be equal, so
// a byte changed outside the area shows as well as a wrong one inside.
void ExpectAsThePlainLoop(const ToneLoop &loop, Simd simd, Bgr24 picture, const AreaCase &area)
{
    Bgr24 expected = picture;
    const int below = area.top + area.height;
    loop.area(simd, picture.At(area.top, area.left), picture.Pitch(), area.height, area.width,
              area.top);
    for (int y = area.top; y < below; y++)
        loop.row(expected.At(y, area.left), area.width, y, below);
    EXPECT_EQ(FirstDifference(picture, expected), "");
}

// Widths 1..70 run every count of whole vector blocks and leftover pixels of
// both vector widths; the odd larger ones, longer rows. The areas: the whole
// picture and one from column 1 to the end, which both end at the buffer's
// last byte, one with a column left free on each side and rows below, and the
// right half.
TEST(ToneVectorLoops, MatchThePlainLoopsOverWidthsAndAreas)
{
    std::vector<int> widths;
    for (int w = 1; w <= 70; w++)
        widths.push_back(w);
    for (int w : {95, 97, 127, 129, 255, 481, 1283})
        widths.push_back(w);
    const int height = 4;
    std::vector<ToneLoop> loops(std::begin(kPixelLoops), std::end(kPixelLoops));
    loops.push_back(kShadeLoop);
    for (const Simd simd : RunnableSimds()) {
        for (const ToneLoop &loop : loops) {
            for (const int w : widths) {
                std::vector<AreaCase> areas = {{0, 0, w, height}, {w / 2, 2, w - w / 2, 2}};
                if (w > 1)
                    areas.push_back({1, 1, w - 1, height - 1});
                if (w > 2)
                    areas.push_back({1, 0, w - 2, height - 1});
                for (const AreaCase &area : areas) {
                    SCOPED_TRACE(SimdName(simd) + " " + loop.name + ", width " + std::to_string(w) +
                                 ", " + area.Text());
                    ExpectAsThePlainLoop(loop, simd, NoisePicture(w, height, w * 7 + area.left),
                                         area);
                }
            }
        }
    }
}

// Every one of the 2^24 colours once, which runs gray's division by 100 and
// wood carving's threshold on every sum the weights can give, and old film on
// every green with all blues and reds.
TEST(ToneVectorLoops, MatchThePlainLoopsOnEveryColour)
{
    Bgr24 picture{4096, 4096, std::vector<uint8_t>((size_t{1} << 24) * 3)};
    for (uint32_t c = 0; c < (1u << 24); c++) {
        // An odd multiplier modulo 2^24 visits every colour once, in an order
        // where neighbouring pixels differ in all channels.
        const uint32_t v = (c * 2654435761u) & 0xFFFFFF;
        picture.bytes[3 * c] = static_cast<uint8_t>(v);
        picture.bytes[3 * c + 1] = static_cast<uint8_t>(v >> 8);
        picture.bytes[3 * c + 2] = static_cast<uint8_t>(v >> 16);
    }
    for (const Simd simd : RunnableSimds()) {
        for (const ToneLoop &loop : kPixelLoops) {
            SCOPED_TRACE(SimdName(simd) + " " + loop.name);
            ExpectAsThePlainLoop(loop, simd, picture, {0, 0, 4096, 4096});
        }
    }
}

// Shade on every row of areas ending at E = 1..300 and at larger E, each row
// holding every byte value: the integer multiply must give the float bytes
// for every (y, E), and rows that fit no multiplier must still come out right.
TEST(ToneVectorLoops, ShadeMatchesTheFloatFormulaForManyRowsAndHeights)
{
    std::vector<int> heights;
    for (int e = 1; e <= 300; e++)
        heights.push_back(e);
    for (int e : {479, 480, 576, 719, 720, 1079, 1080, 1081, 2160})
        heights.push_back(e);
    const int width = 100;
    for (const Simd simd : RunnableSimds()) {
        for (const int e : heights) {
            SCOPED_TRACE(SimdName(simd) + " shade, E " + std::to_string(e));
            Bgr24 picture = NoisePicture(width, e, static_cast<uint32_t>(e));
            for (int y = 0; y < e; y++)
                for (int i = 0; i < 256; i++)
                    picture.At(y, 0)[i] = static_cast<uint8_t>(i + 37 * y);
            ExpectAsThePlainLoop(kShadeLoop, simd, picture, {0, 0, width, e});
        }
    }
}

// A few shade bytes by hand, on every instruction set: single precision gives
// 104 for 200 on row 21 of 40 where exact arithmetic gives 105. The area runs
// from the row down to E - 1; its first row is checked.
TEST(ToneVectorLoops, ShadeWorkedBytes)
{
    const struct {
        int row, below, in, out;
    } kCases[] = {
        {21, 40, 200, 104},  {21, 40, 40, 21}, {50, 100, 255, 127},
        {99, 100, 200, 198}, {0, 7, 255, 0},   {1079, 1080, 255, 254},
    };
    const int width = 40;
    for (const Simd simd : RunnableSimds()) {
        for (const auto &c : kCases) {
            SCOPED_TRACE(SimdName(simd) + ", row " + std::to_string(c.row) + " of " +
                         std::to_string(c.below) + ", byte " + std::to_string(c.in));
            const int rows = c.below - c.row;
            std::vector<uint8_t> area(size_t{3} * width * rows, static_cast<uint8_t>(c.in));
            tone::ShadeArea(simd, area.data(), 3 * width, rows, width, c.row);
            EXPECT_EQ(std::vector<uint8_t>(area.begin(), area.begin() + 3 * width),
                      std::vector<uint8_t>(3 * width, static_cast<uint8_t>(c.out)));
        }
    }
}

} // namespace
