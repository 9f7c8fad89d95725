// Neighbourhood effects: line drawing, embossment, carve, side relief and
// softness. Each is checked against a plain per-pixel loop written straight
// from its definition (same scan order, in place), over many picture sizes and
// areas, besides the worked examples and the edge cases.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "effect_fixture.h"

namespace {

using Method = CVideoEffect::EffectMethod;
using Bgr = std::vector<uint8_t>;

// The relief mapping as its table gives it.
int RefRelief(int d)
{
    if (d <= -205)
        return -d - 140;
    if (d <= -76)
        return 64;
    if (d <= 114)
        return d + 140;
    return 255;
}

void RefLinedrawing(Frame &f, const Area &a)
{
    for (int y = a.top; y <= a.top + a.height - 2; y++)
        for (int x = a.left; x <= a.left + a.width - 2; x++) {
            const int self = f.Brightness(y, x);
            const int right = f.Brightness(y, x + 1);
            const int diagonal = f.Brightness(y + 1, x + 1);
            const bool edge = std::abs(self - right) > 15 || std::abs(self - diagonal) > 15;
            f.SetGray(y, x, edge ? 0 : 255);
        }
}

void RefEmbossment(Frame &f, const Area &a)
{
    for (int y = a.top; y <= a.top + a.height - 2; y++)
        for (int x = a.left; x <= a.left + a.width - 2; x++)
            for (int c = 0; c < 3; c++) {
                const int d = f.At(y, x)[c] - f.At(y + 1, x + 1)[c];
                f.At(y, x)[c] = static_cast<uint8_t>(RefRelief(d));
            }
}

void RefCarve(Frame &f, const Area &a)
{
    for (int y = a.top + a.height - 1; y >= a.top + 2; y--)
        for (int x = a.left + a.width - 1; x >= a.left + 2; x--)
            for (int c = 0; c < 3; c++) {
                const int d = f.At(y, x)[c] - f.At(y - 1, x - 1)[c];
                f.At(y, x)[c] = static_cast<uint8_t>(RefRelief(d));
            }
}

void RefSideGrand(Frame &f, const Area &a)
{
    for (int y = a.top; y <= a.top + a.height - 2; y++)
        for (int x = a.left; x <= a.left + a.width - 2; x++) {
            const int v = 2 * f.Sum(y, x) - f.Sum(y, x + 1) - f.Sum(y + 1, x);
            f.SetGray(y, x, v < 0 ? 0 : v > 255 ? 255 : v);
        }
}

void RefSoftness(Frame &f, const Area &a)
{
    for (int y = a.top + 1; y <= a.top + a.height - 2; y++)
        for (int x = a.left + 1; x <= a.left + a.width - 2; x++)
            for (int c = 0; c < 3; c++) {
                int sum = 0;
                for (int dy = -1; dy <= 1; dy++)
                    for (int dx = -1; dx <= 1; dx++)
                        sum += f.At(y + dy, x + dx)[c];
                f.At(y, x)[c] = static_cast<uint8_t>(sum / 9);
            }
}

const std::vector<EffectCase> kEffects = {
    {"Linedrawing", &CVideoEffect::LinedrawingEffect, RefLinedrawing},
    {"Embossment", &CVideoEffect::EmbossmentEffect, RefEmbossment},
    {"Carve", &CVideoEffect::CarveEffect, RefCarve},
    {"SideGrand", &CVideoEffect::SideGrandEffect, RefSideGrand},
    {"Softness", &CVideoEffect::SoftnessEffect, RefSoftness},
};

// Fills the picture with values in 90..129, so that brightness steps lie
// around line drawing's threshold.
void FillLowContrast(EffectPicture &picture, unsigned seed)
{
    picture.FillNoise(seed);
    uint8_t *p = picture.Pixel(0, 0);
    for (size_t i = 0; i < picture.Bytes(); i++)
        p[i] = static_cast<uint8_t>(90 + p[i] % 40);
}

const std::vector<Size> kSizes = {{1, 1},  {2, 2},   {3, 3},  {1, 7},   {7, 1},   {4, 5},
                                  {5, 3},  {17, 13}, {16, 4}, {18, 3},  {19, 4},  {33, 6},
                                  {34, 3}, {47, 4},  {48, 3}, {49, 5},  {64, 9},  {65, 33},
                                  {95, 3}, {96, 4},  {97, 3}, {100, 3}, {200, 4}, {321, 5}};

// Each effect against its reference loop, over many sizes and areas, on full
// noise and on low-contrast noise, at every level of kernels, with nothing
// readable past the picture's last pixel.
TEST(NeighbourhoodEffects, MatchReferenceOverSizesAndAreas)
{
    ExpectAsReferencesOverSizesAndAreas(kEffects, kSizes);
    ExpectAsReferencesOverSizesAndAreas(kEffects, kSizes, FillLowContrast);
}

// A second picture that differs only outside the area must give the same area
// and keep its outside: nothing outside the area is read or written.
TEST(NeighbourhoodEffects, NothingOutsideTheAreaIsReadOrWritten)
{
    for (const Size &size : kSizes) {
        const int w = size.width, h = size.height;
        for (const Area &area : TestAreas(w, h))
            for (const EffectCase &effect : kEffects) {
                SCOPED_TRACE(std::string(effect.name) + ", " + std::to_string(w) + "x" +
                             std::to_string(h) + ", " + area.Text());
                EffectPicture picture(w, h), other(w, h);
                ASSERT_TRUE(picture.SetArea(area.left, area.top, area.width, area.height));
                ASSERT_TRUE(other.SetArea(area.left, area.top, area.width, area.height));
                const unsigned seed = static_cast<unsigned>(w * 131 + h * 7 + area.left);
                picture.FillNoise(seed);
                other.FillNoise(seed + 1);
                Frame input = FrameOf(picture);
                Frame mixed = FrameOf(other);
                for (int y = area.top; y < area.top + area.height; y++)
                    for (int x = area.left; x < area.left + area.width; x++)
                        std::memcpy(mixed.At(y, x), input.At(y, x), 3);
                other.Load(mixed.bytes);
                picture.Run(effect.method);
                other.Run(effect.method);
                Frame expected = FrameOf(picture);
                Frame got = FrameOf(other);
                for (int y = 0; y < h; y++)
                    for (int x = 0; x < w; x++) {
                        const uint8_t *want =
                            area.Contains(y, x) ? expected.At(y, x) : mixed.At(y, x);
                        ASSERT_EQ(0, std::memcmp(got.At(y, x), want, 3))
                            << "pixel " << y << "," << x;
                    }
            }
    }
}

// Every pixel sum 0..765 along a row, with the lower right neighbour 47 more:
// its brightness is then 15 or 16 above, by the sum's remainder of 3, so that
// a brightness off by one flips line drawing, and side relief sees every sum.
// The channels share each sum in a different order on the two rows.
TEST(NeighbourhoodEffects, EveryPixelSumMatchesTheReference)
{
    ForEachCpuLevel([&] {
        const int kSums = 3 * 255 + 1;
        const int w = kSums + 1;
        for (const EffectCase &effect : kEffects) {
            SCOPED_TRACE(effect.name);
            EffectPicture picture(w, 2);
            for (int x = 0; x < w; x++) {
                const int top = std::min(x, kSums - 1), bottom = std::min(x + 46, kSums - 1);
                picture.Set(0, x, std::min(top, 255), std::min(std::max(top - 255, 0), 255),
                            std::max(top - 510, 0));
                picture.Set(1, x, std::max(bottom - 510, 0), std::min(bottom, 255),
                            std::min(std::max(bottom - 255, 0), 255));
            }
            Frame expected = FrameOf(picture);
            effect.reference(expected, {0, 0, w, 2});
            picture.Run(effect.method);
            EXPECT_EQ(picture.Snapshot(), expected.bytes);
        }
    });
}

TEST(NeighbourhoodEffects, ReliefMappingJoints)
{
    const int cases[][2] = {{-255, 115}, {-230, 90}, {-205, 65}, {-204, 64},
                            {-140, 64},  {-76, 64},  {-75, 65},  {-1, 139},
                            {0, 140},    {114, 254}, {115, 255}, {255, 255}};
    for (const auto &c : cases)
        EXPECT_EQ(RefRelief(c[0]), c[1]) << "d = " << c[0];
}

// Every pair of channel values through embossment and carve: each channel of
// the row is one value a, its neighbours run through 0..255 (green in the
// opposite direction to catch a swapped channel).
TEST(NeighbourhoodEffects, ReliefOfEveryChannelPair)
{
    ForEachCpuLevel([&] {
        for (int a = 0; a < 256; a++) {
            SCOPED_TRACE("a = " + std::to_string(a));
            EffectPicture emboss(257, 2);
            EffectPicture carve(258, 3);
            for (int k = 0; k < 256; k++) {
                emboss.Set(0, k, a, a, a);
                emboss.Set(1, k + 1, k, 255 - k, k);
                carve.Set(2, k + 2, a, a, a);
                carve.Set(1, k + 1, k, 255 - k, k);
            }
            emboss.Run(&CVideoEffect::EmbossmentEffect);
            carve.Run(&CVideoEffect::CarveEffect);
            for (int k = 0; k < 256; k++) {
                const Bgr expected = {static_cast<uint8_t>(RefRelief(a - k)),
                                      static_cast<uint8_t>(RefRelief(a - (255 - k))),
                                      static_cast<uint8_t>(RefRelief(a - k))};
                ASSERT_EQ(emboss.Bgr(0, k), expected) << "k = " << k;
                ASSERT_EQ(carve.Bgr(2, k + 2), expected) << "k = " << k;
            }
        }
    });
}

// One pixel's new value from chosen neighbours. The picture is the area and is
// just large enough that the pixel is the only one visited.
struct PixelCase {
    const char *what;
    Method method;
    int width, height;
    std::vector<std::pair<std::pair<int, int>, Bgr>> pixels; // (row, column) -> value
    int y, x;
    Bgr expected;
};

TEST(NeighbourhoodEffects, OnePixelCases)
{
    const Method line = &CVideoEffect::LinedrawingEffect;
    const Method side = &CVideoEffect::SideGrandEffect;
    const Bgr gray100 = {100, 100, 100};
    const PixelCase cases[] = {
        // Worked examples for P = (100, 100, 100).
        {"line, lower right differs by 20",
         line,
         2,
         2,
         {{{0, 0}, gray100}, {{0, 1}, gray100}, {{1, 1}, {120, 120, 120}}},
         0,
         0,
         {0, 0, 0}},
        {"line, both within 15",
         line,
         2,
         2,
         {{{0, 0}, gray100}, {{0, 1}, gray100}, {{1, 1}, {115, 115, 115}}},
         0,
         0,
         {255, 255, 255}},
        {"embossment",
         &CVideoEffect::EmbossmentEffect,
         2,
         2,
         {{{0, 0}, gray100}, {{1, 1}, {100, 20, 250}}},
         0,
         0,
         {140, 220, 64}},
        {"carve",
         &CVideoEffect::CarveEffect,
         3,
         3,
         {{{2, 2}, gray100}, {{1, 1}, {100, 20, 250}}},
         2,
         2,
         {140, 220, 64}},
        {"side relief",
         side,
         2,
         2,
         {{{0, 0}, gray100}, {{0, 1}, {90, 90, 90}}, {{1, 0}, gray100}},
         0,
         0,
         {30, 30, 30}},

        // Line drawing's threshold, to the right and diagonally, both ways.
        {"line, right +15",
         line,
         2,
         2,
         {{{0, 0}, gray100}, {{0, 1}, {115, 115, 115}}, {{1, 1}, gray100}},
         0,
         0,
         {255, 255, 255}},
        {"line, right +16",
         line,
         2,
         2,
         {{{0, 0}, gray100}, {{0, 1}, {116, 116, 116}}, {{1, 1}, gray100}},
         0,
         0,
         {0, 0, 0}},
        {"line, right -15",
         line,
         2,
         2,
         {{{0, 0}, gray100}, {{0, 1}, {85, 85, 85}}, {{1, 1}, gray100}},
         0,
         0,
         {255, 255, 255}},
        {"line, right -16",
         line,
         2,
         2,
         {{{0, 0}, gray100}, {{0, 1}, {84, 84, 84}}, {{1, 1}, gray100}},
         0,
         0,
         {0, 0, 0}},
        {"line, diagonal -15",
         line,
         2,
         2,
         {{{0, 0}, gray100}, {{0, 1}, gray100}, {{1, 1}, {85, 85, 85}}},
         0,
         0,
         {255, 255, 255}},
        {"line, diagonal +16",
         line,
         2,
         2,
         {{{0, 0}, gray100}, {{0, 1}, gray100}, {{1, 1}, {116, 116, 116}}},
         0,
         0,
         {0, 0, 0}},
        {"line, diagonal -16",
         line,
         2,
         2,
         {{{0, 0}, gray100}, {{0, 1}, gray100}, {{1, 1}, {84, 84, 84}}},
         0,
         0,
         {0, 0, 0}},
        // Brightness is the sum over 3, truncated: (1, 1, 0) is 0, 347 is 115.
        {"line, (1,1,0) against 15",
         line,
         2,
         2,
         {{{0, 0}, {1, 1, 0}}, {{0, 1}, {15, 15, 15}}},
         0,
         0,
         {255, 255, 255}},
        {"line, (1,1,0) against 16",
         line,
         2,
         2,
         {{{0, 0}, {1, 1, 0}}, {{0, 1}, {16, 16, 16}}, {{1, 1}, {1, 1, 0}}},
         0,
         0,
         {0, 0, 0}},
        {"line, truncated sums",
         line,
         2,
         2,
         {{{0, 0}, {100, 100, 101}}, {{0, 1}, {115, 115, 117}}, {{1, 1}, {100, 100, 102}}},
         0,
         0,
         {255, 255, 255}},
        // The pixel straight below is not a neighbour of line drawing.
        {"line, below differs",
         line,
         2,
         2,
         {{{0, 0}, gray100}, {{0, 1}, gray100}, {{1, 0}, {255, 255, 255}}, {{1, 1}, gray100}},
         0,
         0,
         {255, 255, 255}},

        // Side relief at both ends of its range; a negative v gives black.
        {"side, white on black", side, 2, 2, {{{0, 0}, {255, 255, 255}}}, 0, 0, {255, 255, 255}},
        {"side, v = 255",
         side,
         2,
         2,
         {{{0, 0}, {255, 0, 0}}, {{0, 1}, {0, 255, 0}}},
         0,
         0,
         {255, 255, 255}},
        {"side, v = 256",
         side,
         2,
         2,
         {{{0, 0}, {255, 1, 0}}, {{0, 1}, {255, 1, 0}}},
         0,
         0,
         {255, 255, 255}},
        {"side, v = 1", side, 2, 2, {{{0, 0}, {1, 0, 0}}, {{0, 1}, {0, 0, 1}}}, 0, 0, {1, 1, 1}},
        {"side, v = -1",
         side,
         2,
         2,
         {{{0, 0}, {34, 33, 33}}, {{0, 1}, {34, 34, 33}}, {{1, 0}, {33, 34, 33}}},
         0,
         0,
         {0, 0, 0}},
        {"side, black on white",
         side,
         2,
         2,
         {{{0, 0}, {0, 0, 0}}, {{0, 1}, {255, 255, 255}}, {{1, 0}, {255, 255, 255}}},
         0,
         0,
         {0, 0, 0}},
        // The lower-right pixel is not a neighbour of side relief.
        {"side, lower right ignored",
         side,
         2,
         2,
         {{{0, 0}, gray100}, {{0, 1}, gray100}, {{1, 0}, gray100}, {{1, 1}, {255, 255, 255}}},
         0,
         0,
         {0, 0, 0}},

        // Softness of a window whose centre alone differs.
        {"softness window",
         &CVideoEffect::SoftnessEffect,
         3,
         3,
         {{{0, 0}, {10, 20, 30}},
          {{0, 1}, {10, 20, 30}},
          {{0, 2}, {10, 20, 30}},
          {{1, 0}, {10, 20, 30}},
          {{1, 1}, {100, 200, 30}},
          {{1, 2}, {10, 20, 30}},
          {{2, 0}, {10, 20, 30}},
          {{2, 1}, {10, 20, 30}},
          {{2, 2}, {10, 20, 30}}},
         1,
         1,
         {20, 40, 30}},
    };
    for (const PixelCase &c : cases) {
        SCOPED_TRACE(c.what);
        EffectPicture picture(c.width, c.height);
        for (const auto &pixel : c.pixels) {
            const Bgr &v = pixel.second;
            picture.Set(pixel.first.first, pixel.first.second, v[0], v[1], v[2]);
        }
        Frame before = FrameOf(picture);
        EXPECT_EQ(picture.Run(c.method), 0);
        EXPECT_EQ(picture.Bgr(c.y, c.x), c.expected);
        // Only that pixel is visited.
        for (int y = 0; y < c.height; y++)
            for (int x = 0; x < c.width; x++) {
                if (y == c.y && x == c.x)
                    continue;
                EXPECT_EQ(0, std::memcmp(picture.Pixel(y, x), before.At(y, x), 3))
                    << "pixel " << y << "," << x;
            }
    }
}

// Gray pictures given row by row, and what the effect leaves.
struct GrayCase {
    const char *what;
    Method method;
    int width, height;
    std::vector<int> before, after;
};

TEST(NeighbourhoodEffects, GrayPictureCases)
{
    const GrayCase cases[] = {
        // Carve on a 3x3 area visits only the bottom-right pixel: 80 against
        // the centre's 40 gives 180.
        {"carve 3x3",
         &CVideoEffect::CarveEffect,
         3,
         3,
         {0, 10, 20, 30, 40, 50, 60, 70, 80},
         {0, 10, 20, 30, 40, 50, 60, 70, 180}},
        // Softness in place: the 10 left of the third pixel is new already.
        {"softness row",
         &CVideoEffect::SoftnessEffect,
         5,
         3,
         {0, 0, 0, 0, 0, 0, 90, 0, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0, 10, 1, 0, 0, 0, 0, 0, 0, 0}},
        // And the row below sees the new row above: (10 + 1) / 9 = 1.
        {"softness rows",
         &CVideoEffect::SoftnessEffect,
         5,
         4,
         {0, 0, 0, 0, 0, 0, 90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0, 10, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const GrayCase &c : cases) {
        SCOPED_TRACE(c.what);
        EffectPicture picture(c.width, c.height);
        for (int i = 0; i < c.width * c.height; i++) {
            const uint8_t v = static_cast<uint8_t>(c.before[i]);
            picture.Set(i / c.width, i % c.width, v, v, v);
        }
        picture.Run(c.method);
        for (int i = 0; i < c.width * c.height; i++) {
            const uint8_t v = static_cast<uint8_t>(c.after[i]);
            EXPECT_EQ(picture.Bgr(i / c.width, i % c.width), Bgr({v, v, v})) << "pixel " << i;
        }
    }
}

// A flat colour: each effect gives its visited rectangle one value and leaves
// the rest of the area and the picture alone. The rectangle is given by how
// far it stays from each side of the area.
TEST(NeighbourhoodEffects, FlatColourVisitsItsRectangle)
{
    struct Case {
        Method method;
        int top, left, bottom, right; // inset of the visited rectangle
        Bgr inside;                   // empty: the colour stays
    };
    const Case cases[] = {
        {&CVideoEffect::LinedrawingEffect, 0, 0, 1, 1, {255, 255, 255}},
        {&CVideoEffect::EmbossmentEffect, 0, 0, 1, 1, {140, 140, 140}},
        {&CVideoEffect::CarveEffect, 2, 2, 0, 0, {140, 140, 140}},
        {&CVideoEffect::SideGrandEffect, 0, 0, 1, 1, {0, 0, 0}},
        {&CVideoEffect::SoftnessEffect, 1, 1, 1, 1, {}},
    };
    const Bgr colour = {50, 120, 200};
    const Area area = {2, 1, 6, 5};
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        const Case &c = cases[i];
        SCOPED_TRACE("case " + std::to_string(i));
        EffectPicture picture(9, 7);
        ASSERT_TRUE(picture.SetArea(area.left, area.top, area.width, area.height));
        for (int y = 0; y < 7; y++)
            for (int x = 0; x < 9; x++)
                picture.Set(y, x, colour[0], colour[1], colour[2]);
        picture.Run(c.method);
        for (int y = 0; y < 7; y++)
            for (int x = 0; x < 9; x++) {
                const bool visited =
                    y >= area.top + c.top && y < area.top + area.height - c.bottom &&
                    x >= area.left + c.left && x < area.left + area.width - c.right;
                const Bgr expected = visited && !c.inside.empty() ? c.inside : colour;
                EXPECT_EQ(picture.Bgr(y, x), expected) << "pixel " << y << "," << x;
            }
    }
}

TEST(NeighbourhoodEffects, NullContextReturnsZero)
{
    CVideoEffect engine;
    for (const EffectCase &effect : kEffects)
        EXPECT_EQ((engine.*effect.method)(nullptr, nullptr, 0), 0) << effect.name;
}

} // namespace
