// Tone effects: gray, wood carving, invert, old film, shade.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "effect_fixture.h"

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
        {"wood carving, sum 333", &CVideoEffect::WoodcarvingEffect, {111, 111, 111},
         {255, 255, 255}},
        {"wood carving, sum 332", &CVideoEffect::WoodcarvingEffect, {110, 111, 111}, {0, 0, 0}},
        {"wood carving, sum 765", &CVideoEffect::WoodcarvingEffect, {255, 255, 255},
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
        {"single precision: 200 * 0.525f is 104", 1, 40, {0, 0, 1, 40}, 21, {200, 200, 200},
         {104, 104, 104}},
        {"area rows 100 to 199: top row halved", 1, 300, {0, 100, 1, 100}, 100, {200, 100, 255},
         {100, 50, 127}},
        {"area rows 100 to 199: bottom row by 0.995", 1, 300, {0, 100, 1, 100}, 199,
         {200, 100, 255}, {199, 99, 253}},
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

} // namespace
