// Random effects: oil painting, snow and fog. Each is replayed against a plain
// loop that makes the same rand() draws in the same order, and checked for
// what must hold whatever the draws: where pixels may change, what they may
// become, where their sources lie, and how many values were drawn.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "effect_fixture.h"
#include "random_source.h"

namespace {

using Method = CVideoEffect::EffectMethod;
using Bgr = std::vector<uint8_t>;

void CopyPixel(uint8_t *dst, const uint8_t *src)
{
    const uint8_t b = src[0], g = src[1], r = src[2];
    dst[0] = b;
    dst[1] = g;
    dst[2] = r;
}

void RefSnow(Frame &f, const Area &a)
{
    for (int y = a.top; y < a.top + a.height; y++)
        for (int x = a.left; x < a.left + a.width; x++)
            if (rand() % 20 == 9) {
                uint8_t *p = f.At(y, x);
                p[0] = p[1] = p[2] = 255;
            }
}

// Fog copies from an untouched copy of the picture.
void RefFog(Frame &f, const Area &a)
{
    Frame old = f;
    for (int y = a.top; y < a.top + a.height; y++)
        for (int x = a.left; x < a.left + a.width; x++) {
            const int d = rand() % 15;
            const int sy = y + d < f.height - 1 ? y + d : f.height - 1;
            const int sx = x + d < f.width - 1 ? x + d : f.width - 1;
            CopyPixel(f.At(y, x), old.At(sy, sx));
        }
}

// Oil painting in place; returns false if a source left the area.
bool RefOil(Frame &f, const Area &a)
{
    srand(time(nullptr));
    bool inside = true;
    for (int y = a.top + 2; y <= a.top + a.height - 3; y++)
        for (int x = a.left + 2; x <= a.left + a.width - 3; x++) {
            const int dx_size = rand() % 3;
            const int dx_sign = rand() % 3 == 2 ? 1 : -1;
            const int dy_size = rand() % 3;
            const int dy_sign = rand() % 3 == 1 ? 1 : -1;
            const int sy = y + dy_sign * dy_size, sx = x + dx_sign * dx_size;
            inside = inside && a.Contains(sy, sx);
            CopyPixel(f.At(y, x), f.At(sy, sx));
        }
    return inside;
}

// Runs body until it ran within one calendar second, so that an oil painting
// and its reference seed alike. Gives up after a few seconds' changes.
template <class Body> bool WithinOneSecond(Body body)
{
    for (int attempt = 0; attempt < 5; attempt++) {
        const time_t before = time(nullptr);
        body();
        if (time(nullptr) == before)
            return true;
    }
    return false;
}

// Each pixel tells where it comes from: blue is its row, green its column, red
// 255 inside the area and 0 outside. Pictures of at most 256 x 256.
void FillPositions(EffectPicture &picture, const Area &a)
{
    for (int y = 0; y < picture.height(); y++)
        for (int x = 0; x < picture.width(); x++)
            picture.Set(y, x, static_cast<uint8_t>(y), static_cast<uint8_t>(x),
                        a.Contains(y, x) ? 255 : 0);
}

const int kSizes[][2] = {{1, 1},   {3, 2},   {5, 5},    {7, 9},  {16, 16},
                         {33, 17}, {64, 40}, {200, 30}, {255, 3}};

std::string Describe(int w, int h, Area a)
{
    return std::to_string(w) + "x" + std::to_string(h) + ", area " + std::to_string(a.left) + "," +
           std::to_string(a.top) + " " + std::to_string(a.width) + "x" + std::to_string(a.height);
}

// Runs body(picture, area) on a picture of every test size with each of its
// test areas set.
template <class Body> void ForEachPictureAndArea(Body body)
{
    for (const auto &size : kSizes) {
        const int w = size[0], h = size[1];
        for (const Area &area : TestAreas(w, h)) {
            SCOPED_TRACE(Describe(w, h, area));
            EffectPicture picture(w, h);
            ASSERT_TRUE(picture.SetArea(area.left, area.top, area.width, area.height));
            body(picture, area);
        }
    }
}

// The value rand() gives after n draws from seed.
int RandAfter(unsigned seed, long n)
{
    srand(seed);
    for (long i = 0; i < n; i++)
        rand();
    return rand();
}

TEST(RandomEffects, NullContextReturnsMinusOneAndDrawsNothing)
{
    CVideoEffect engine;
    const Method methods[] = {&CVideoEffect::Oil_PaintingEffect, &CVideoEffect::SnowEffect,
                              &CVideoEffect::FogEffect};
    for (Method method : methods) {
        srand(77);
        EXPECT_EQ((engine.*method)(nullptr, nullptr, 0), -1);
        const int next = rand();
        EXPECT_EQ(next, RandAfter(77, 0)); // neither drawn nor reseeded
    }
}

// Snow paints only white, only inside the area.
void CheckSnow(EffectPicture &picture, Frame &before, const Area &area)
{
    for (int y = 0; y < picture.height(); y++)
        for (int x = 0; x < picture.width(); x++)
            if (std::memcmp(picture.Pixel(y, x), before.At(y, x), 3) != 0) {
                EXPECT_TRUE(area.Contains(y, x)) << "pixel " << y << "," << x;
                EXPECT_EQ(picture.Bgr(y, x), Bgr({255, 255, 255}));
            }
}

// Fog takes every source d rows down and d columns right within the picture
// and changes nothing outside the area.
void CheckFog(EffectPicture &picture, Frame &before, const Area &area)
{
    const int w = picture.width(), h = picture.height();
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            if (!area.Contains(y, x)) {
                ASSERT_EQ(0, std::memcmp(picture.Pixel(y, x), before.At(y, x), 3));
                continue;
            }
            const int sy = picture.Pixel(y, x)[0], sx = picture.Pixel(y, x)[1];
            bool found = false;
            for (int d = 0; d < 15; d++)
                found = found || (sy == std::min(y + d, h - 1) && sx == std::min(x + d, w - 1));
            ASSERT_TRUE(found) << "pixel " << y << "," << x << " from " << sy << "," << sx;
        }
}

// The effects that continue rand()'s sequence without seeding it: each
// equals its reference with the same draws, draws once per area pixel, and
// keeps to what its check says whatever the draws.
struct SeededCase {
    const char *name;
    Method method;
    unsigned seed;
    void (*fill)(EffectPicture &, const Area &);
    void (*reference)(Frame &, const Area &);
    void (*check)(EffectPicture &, Frame &before, const Area &);
};

const SeededCase kSeededCases[] = {
    {"snow", &CVideoEffect::SnowEffect, 1000,
     [](EffectPicture &p, const Area &) {
         p.FillNoise(static_cast<unsigned>(p.width() + 3 * p.height()));
     },
     RefSnow, CheckSnow},
    // Positions, so that the check can tell where each pixel came from.
    {"fog", &CVideoEffect::FogEffect, 2000, FillPositions, RefFog, CheckFog},
};

TEST(RandomEffects, SnowAndFogMatchTheirReplayAndDrawOncePerPixel)
{
    for (const SeededCase &c : kSeededCases) {
        SCOPED_TRACE(c.name);
        ForEachPictureAndArea([&](EffectPicture &picture, const Area &area) {
            c.fill(picture, area);
            Frame before = FrameOf(picture);
            const unsigned seed = c.seed + static_cast<unsigned>(area.left * 31 + area.top +
                                                                 area.width * 17 + area.height);

            srand(seed);
            EXPECT_EQ(picture.Run(c.method), 0);
            const int next = rand();
            EXPECT_EQ(next, RandAfter(seed, area.Pixels()));

            Frame expected = before;
            srand(seed);
            c.reference(expected, area);
            ASSERT_EQ(picture.Snapshot(), expected.bytes);
            c.check(picture, before, area);
        });
    }
}

TEST(RandomEffects, SnowPaintsAboutOnePixelInTwenty)
{
    EffectPicture picture(200, 100);
    srand(5);
    picture.Run(&CVideoEffect::SnowEffect);
    int white = 0;
    for (int y = 0; y < 100; y++)
        for (int x = 0; x < 200; x++)
            white += picture.Bgr(y, x) == Bgr({255, 255, 255});
    EXPECT_GT(white, 20000 / 20 / 2);
    EXPECT_LT(white, 20000 / 20 * 2);
}

TEST(RandomEffects, FogAtThePictureEdges)
{
    const int w = 40, h = 50;
    struct Case {
        const char *what;
        Area area;
    };
    const Case cases[] = {
        {"bottom-right pixel", {w - 1, h - 1, 1, 1}},
        {"last row", {0, h - 1, w, 1}},
        {"last column", {w - 1, 0, 1, h}},
        {"above the bottom", {3, 5, 30, 10}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EffectPicture picture(w, h);
        ASSERT_TRUE(picture.SetArea(c.area.left, c.area.top, c.area.width, c.area.height));
        FillPositions(picture, c.area);
        srand(99);
        picture.Run(&CVideoEffect::FogEffect);
        int deepest = 0;
        for (int y = c.area.top; y < c.area.top + c.area.height; y++)
            for (int x = c.area.left; x < c.area.left + c.area.width; x++) {
                const int sy = picture.Pixel(y, x)[0], sx = picture.Pixel(y, x)[1];
                if (y == h - 1) {
                    EXPECT_EQ(sy, h - 1);
                }
                if (x == w - 1) {
                    EXPECT_EQ(sx, w - 1);
                }
                deepest = std::max(deepest, sy - (c.area.top + c.area.height - 1));
            }
        if (c.area.top + c.area.height + 14 <= h) {
            // Sources below the area, up to 14 rows, holding their old values.
            EXPECT_GT(deepest, 0);
            EXPECT_LE(deepest, 14);
        }
    }
}

// The oil painting replayed against the plain loop, seeded alike within one
// second: same pixels, same number of draws, every source inside the area.
TEST(RandomEffects, OilPaintingMatchesReplayWithTheTimeSeed)
{
    ForEachPictureAndArea([&](EffectPicture &picture, const Area &area) {
        const int w = picture.width(), h = picture.height();
        FillPositions(picture, area);
        const std::vector<uint8_t> original = picture.Snapshot();
        Frame expected{w, h, original};
        int next = 0, expected_next = 1;
        bool sources_inside = false;
        ASSERT_TRUE(WithinOneSecond([&] {
            picture.Load(original);
            EXPECT_EQ(picture.Run(&CVideoEffect::Oil_PaintingEffect), 0);
            next = rand();
            expected.bytes = original;
            sources_inside = RefOil(expected, area);
            expected_next = rand();
        }));
        EXPECT_TRUE(sources_inside);
        ASSERT_EQ(picture.Snapshot(), expected.bytes);
        EXPECT_EQ(next, expected_next);
    });
}

// Whatever the draws: the two-pixel frame of the area and everything outside
// it stay, and every pixel inside comes from inside the area.
TEST(RandomEffects, OilPaintingKeepsItsFrameAndItsArea)
{
    ForEachPictureAndArea([&](EffectPicture &picture, const Area &area) {
        const int w = picture.width(), h = picture.height();
        FillPositions(picture, area);
        Frame before = FrameOf(picture);
        picture.Run(&CVideoEffect::Oil_PaintingEffect);
        const Area inner = {area.left + 2, area.top + 2, area.width - 4, area.height - 4};
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const uint8_t *p = picture.Pixel(y, x);
                if (!inner.Contains(y, x)) {
                    ASSERT_EQ(0, std::memcmp(p, before.At(y, x), 3)) << "pixel " << y << "," << x;
                    continue;
                }
                EXPECT_EQ(p[2], 255) << "pixel " << y << "," << x;
                EXPECT_TRUE(area.Contains(p[0], p[1])) << "pixel " << y << "," << x;
            }
    });
}

// Areas of 4 rows or 4 columns or fewer visit nothing but are reseeded.
TEST(RandomEffects, OilPaintingOfASmallAreaOnlyReseeds)
{
    const Area areas[] = {
        {0, 0, 20, 4}, {0, 0, 4, 20}, {3, 3, 1, 1}, {10, 10, 10, 4}, {16, 0, 4, 4}};
    for (const Area &area : areas) {
        SCOPED_TRACE(Describe(20, 20, area));
        EffectPicture picture(20, 20);
        ASSERT_TRUE(picture.SetArea(area.left, area.top, area.width, area.height));
        picture.FillNoise(3);
        const std::vector<uint8_t> original = picture.Snapshot();
        int next = 0, seeded = 1;
        ASSERT_TRUE(WithinOneSecond([&] {
            srand(12345);
            picture.Run(&CVideoEffect::Oil_PaintingEffect);
            next = rand();
            srand(time(nullptr));
            seeded = rand();
        }));
        EXPECT_EQ(next, seeded);
        EXPECT_EQ(picture.Snapshot(), original);
    }
}

// Within one second two oil paintings of the same picture agree, and so do a
// snow and a fog that follow each of them.
TEST(RandomEffects, ChainsWithinOneSecondAgree)
{
    EffectPicture first(61, 37), second(61, 37);
    ASSERT_TRUE(first.SetArea(3, 2, 50, 30));
    ASSERT_TRUE(second.SetArea(3, 2, 50, 30));
    first.FillNoise(8);
    const std::vector<uint8_t> original = first.Snapshot();
    ASSERT_TRUE(WithinOneSecond([&] {
        first.Load(original);
        second.Load(original);
        for (EffectPicture *picture : {&first, &second}) {
            picture->Run(&CVideoEffect::Oil_PaintingEffect);
            picture->Run(&CVideoEffect::SnowEffect);
            picture->Run(&CVideoEffect::FogEffect);
        }
    }));
    EXPECT_NE(first.Snapshot(), original);
    EXPECT_EQ(first.Snapshot(), second.Snapshot());
}

// The module's effects draw from an inline copy of the C library's generator.
// On this system the copy is used; at every level of its kernels, for many
// seeds and draw counts (across the copy's batches) it gives rand()'s numbers
// and leaves the generator where as many rand() calls would have left it.
TEST(ProcessRandomCopy, GivesRandsNumbersAndLeavesItsState)
{
    ASSERT_TRUE(ProcessRandomCopyUsable());
    ForEachCpuLevel([] {
        for (unsigned seed : {1u, 2u, 77u, 12345u, 4000000000u})
            for (int draws : {0, 1, 30, 31, 32, 1000, kMaxFill, kMaxFill + 1, 3 * kMaxFill + 17}) {
                SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(draws) +
                             " draws");
                srand(seed);
                std::vector<int32_t> want(draws);
                for (int32_t &v : want)
                    v = rand();
                const int next = rand();

                srand(seed);
                ProcessRandomCopy copy;
                ASSERT_TRUE(copy.Take());
                std::vector<int32_t> got(draws);
                for (int at = 0; at < draws;) {
                    const int n = std::min(kMaxFill, std::min(draws - at, 1 + at % 97));
                    copy.Fill(got.data() + at, n);
                    at += n;
                }
                copy.Put();
                EXPECT_EQ(got, want);
                EXPECT_EQ(rand(), next);
            }
    });
}

// The module's three effects, with the copy and with rand() itself forced,
// against the plain rand() references: the same pixels and the same rand()
// afterwards.
TEST(ProcessRandomCopy, EffectsGiveTheSameWithAndWithoutIt)
{
    const Area area = {3, 2, 57, 31};
    for (bool copy : {true, false}) {
        SCOPED_TRACE(copy ? "inline copy" : "rand() itself");
        AllowProcessRandomCopy(copy);
        EffectPicture picture(64, 40);
        ASSERT_TRUE(picture.SetArea(area.left, area.top, area.width, area.height));
        picture.FillNoise(11);
        const std::vector<uint8_t> original = picture.Snapshot();
        Frame expected{64, 40, original};
        srand(31);
        picture.Run(&CVideoEffect::SnowEffect);
        picture.Run(&CVideoEffect::FogEffect);
        const int next = rand();
        srand(31);
        RefSnow(expected, area);
        RefFog(expected, area);
        EXPECT_EQ(rand(), next);
        EXPECT_EQ(picture.Snapshot(), expected.bytes);

        int oil_next = 0, expected_next = 1;
        ASSERT_TRUE(WithinOneSecond([&] {
            picture.Load(original);
            picture.Run(&CVideoEffect::Oil_PaintingEffect);
            oil_next = rand();
            expected.bytes = original;
            RefOil(expected, area);
            expected_next = rand();
        }));
        EXPECT_EQ(picture.Snapshot(), expected.bytes);
        EXPECT_EQ(oil_next, expected_next);
    }
    AllowProcessRandomCopy(true);
}

// The plugin's generator: a frame's draws depend only on its key, in
// batches of any size alike, within rand()'s range; keys differ with the
// time and the seed.
TEST(FrameRandom, DrawsDependOnTheKeyAlone)
{
    FrameRandom whole, pieces;
    whole.Seed(FrameRandom::KeyOf(40, 0.5));
    pieces.Seed(FrameRandom::KeyOf(40, 0.5));
    std::vector<int32_t> a(10000), b(10000);
    whole.Fill(a.data(), 10000);
    for (int at = 0; at < 10000; at += 37)
        pieces.Fill(b.data() + at, std::min(37, 10000 - at));
    EXPECT_EQ(a, b);
    int64_t sum = 0;
    for (int32_t v : a) {
        ASSERT_GE(v, 0);
        sum += v;
    }
    EXPECT_NEAR(static_cast<double>(sum) / 10000 / 1073741824.0, 1.0, 0.05);
    EXPECT_EQ(FrameRandom::KeyOf(0.0, 0.0), FrameRandom::KeyOf(-0.0, -0.0));
    const uint32_t keys[] = {FrameRandom::KeyOf(0, 0), FrameRandom::KeyOf(40, 0),
                             FrameRandom::KeyOf(0.04, 0), FrameRandom::KeyOf(0, 1),
                             FrameRandom::KeyOf(40, 1)};
    for (size_t i = 0; i < std::size(keys); i++)
        for (size_t j = i + 1; j < std::size(keys); j++)
            EXPECT_NE(keys[i], keys[j]) << i << " " << j;
}

} // namespace
