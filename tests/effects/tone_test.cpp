// Tone effects: gray, wood carving, invert, old film, shade.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "effect_fixture.h"

namespace {

using Method = CVideoEffect::EffectMethod;
using Bgr = std::array<uint8_t, 3>;

// The formulas written out plainly, pixel by pixel over the effect area: the
// references the effects are compared with.
template <class F> void ForEachAreaPixel(Frame &f, const Area &a, F fn)
{
    for (int y = a.top; y < a.top + a.height; y++)
        for (int x = a.left; x < a.left + a.width; x++)
            fn(y, f.At(y, x));
}

void ReferenceGray(Frame &f, const Area &a)
{
    ForEachAreaPixel(f, a, [](int, uint8_t *p) {
        const int v = (30 * p[0] + 59 * p[1] + 11 * p[2]) / 100;
        p[0] = p[1] = p[2] = static_cast<uint8_t>(v);
    });
}

void ReferenceWoodcarving(Frame &f, const Area &a)
{
    ForEachAreaPixel(f, a, [](int, uint8_t *p) {
        const int s = p[0] + p[1] + p[2];
        p[0] = p[1] = p[2] = s > 332 ? 255 : 0;
    });
}

void ReferenceInvert(Frame &f, const Area &a)
{
    ForEachAreaPixel(f, a, [](int, uint8_t *p) {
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

void ReferenceOldFilm(Frame &f, const Area &a)
{
    ForEachAreaPixel(f, a, [](int, uint8_t *p) {
        const Bgr v = OldFilmOf(p[1]);
        p[0] = v[0];
        p[1] = v[1];
        p[2] = v[2];
    });
}

// Shade in single precision, the factor from the row in the whole picture.
void ReferenceShade(Frame &f, const Area &a)
{
    const float below = static_cast<float>(a.top + a.height);
    ForEachAreaPixel(f, a, [below](int y, uint8_t *p) {
        const float factor = static_cast<float>(y) / below;
        for (int c = 0; c < 3; c++)
            p[c] = static_cast<uint8_t>(static_cast<int>(static_cast<float>(p[c]) * factor));
    });
}

// The tone effects of the registry by name, each with its reference.
const std::vector<EffectCase> kToneEffects = {
    {"gray", ReferenceGray},     {"wood carving", ReferenceWoodcarving},
    {"invert", ReferenceInvert}, {"old film", ReferenceOldFilm},
    {"shade", ReferenceShade},
};

// Every tone effect of the registry has its case here.
TEST(ToneEffects, EveryToneEffectHasAReference)
{
    for (const EffectInfo &e : kEffectRegistry) {
        if (e.family == EffectFamily::kTone) {
            EXPECT_NO_THROW(CaseNamed(kToneEffects, e.name)) << e.name << " has no reference";
        }
    }
}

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
        Area area;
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
    for (const EffectCase &effect : kToneEffects) {
        const EffectInfo &row = *EffectByName(effect.name);
        const int null_result = row.method == &CVideoEffect::GrayEffect ? -1 : 0;
        EXPECT_EQ(RunEffect(picture.engine(), nullptr, row), null_result) << effect.name;
    }
    EXPECT_EQ(picture.Snapshot(), before);
}

// Each effect against its plain formula over odd and even sizes and many
// areas, at every level of kernels; widths 1920 and 1280 and others run the
// long vector loops and their tails.
TEST(ToneEffects, MatchThePlainFormulasOverSizesAndAreas)
{
    ExpectAsReferencesOverSizesAndAreas(
        kToneEffects,
        {{1, 1}, {1, 9}, {9, 1}, {2, 3}, {13, 13}, {25, 12}, {33, 47}, {65, 30}, {97, 5}});
}

TEST(ToneEffects, MatchThePlainFormulasOnLargePictures)
{
    const struct {
        Size size;
        Area area;
    } kCases[] = {
        {{1920, 8}, {0, 0, 1920, 8}},
        {{1280, 5}, {3, 1, 1271, 4}},
        {{641, 7}, {0, 0, 641, 7}},
        {{333, 11}, {17, 2, 301, 9}},
    };
    ForEachCpuLevel([&] {
        for (const auto &c : kCases)
            for (const EffectCase &effect : kToneEffects)
                ExpectAsReference(effect, c.size, c.area, static_cast<unsigned>(c.size.width));
    });
}

// Every one of the 2^24 colours once, at every level of kernels: gray's
// division by 100 and wood carving's threshold on every sum the weights can
// give, and old film on every green with all blues and reds.
TEST(ToneEffects, MatchThePlainFormulasOnEveryColour)
{
    const auto every_colour = [](EffectPicture &picture, unsigned) {
        uint8_t *p = picture.Pixel(0, 0);
        for (uint32_t c = 0; c < (1u << 24); c++) {
            // An odd multiplier modulo 2^24 visits every colour once, in an
            // order where neighbouring pixels differ in all channels.
            const uint32_t v = (c * 2654435761u) & 0xFFFFFF;
            p[3 * c] = static_cast<uint8_t>(v);
            p[3 * c + 1] = static_cast<uint8_t>(v >> 8);
            p[3 * c + 2] = static_cast<uint8_t>(v >> 16);
        }
    };
    ForEachCpuLevel([&] {
        for (const EffectCase &effect : kToneEffects)
            if (std::string(effect.name) != "shade")
                ExpectAsReference(effect, {4096, 4096}, {0, 0, 4096, 4096}, 0, every_colour);
    });
}

// Shade on every row of areas ending at E = 1..300 and at larger E, each row
// holding every byte value, at every level: the integer multipliers must give
// the float bytes for every (y, E), and rows that fit no multiplier must
// still come out right. The areas start at row 0 and at row E / 3.
TEST(ToneEffects, ShadeMatchesTheFloatFormulaForManyRowsAndHeights)
{
    std::vector<int> heights;
    for (int e = 1; e <= 300; e++)
        heights.push_back(e);
    for (int e : {479, 480, 576, 719, 720, 1079, 1080, 1081, 2160})
        heights.push_back(e);
    const auto every_byte = [](EffectPicture &picture, unsigned seed) {
        picture.FillNoise(seed);
        for (int y = 0; y < picture.height(); y++)
            for (int i = 0; i < 256; i++)
                picture.Pixel(y, 0)[i] = static_cast<uint8_t>(i + 37 * y);
    };
    const EffectCase shade = CaseNamed(kToneEffects, "shade"); // a copy: GCC 16 warns that a reference could dangle
    ForEachCpuLevel([&] {
        for (const int e : heights) {
            ExpectAsReference(shade, {100, e}, {0, 0, 100, e}, static_cast<unsigned>(e),
                              every_byte);
            ExpectAsReference(shade, {100, e}, {0, e / 3, 100, e - e / 3}, static_cast<unsigned>(e),
                              every_byte);
        }
    });
}

// The multipliers follow the area when its fields are set directly, without
// SetEffectArea: every new area gets its own.
TEST(ToneEffects, ShadeFollowsAnAreaSetInTheContext)
{
    EffectPicture picture(40, 90);
    for (const Area &area : {Area{0, 0, 40, 90}, Area{0, 10, 40, 80}, Area{0, 10, 40, 30},
                             Area{5, 10, 20, 30}, Area{0, 0, 40, 90}}) {
        SCOPED_TRACE(area.Text());
        picture.FillNoise(static_cast<unsigned>(area.top + area.height));
        Frame want = FrameOf(picture);
        ReferenceShade(want, area);
        picture.ctx()->eleft = area.left;
        picture.ctx()->etop = area.top;
        picture.ctx()->ewidth = area.width;
        picture.ctx()->eheight = area.height;
        picture.Run(&CVideoEffect::ShadeEffect);
        EXPECT_EQ(picture.Snapshot(), want.bytes);
    }
}

} // namespace
