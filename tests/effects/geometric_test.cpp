// Geometric and pattern effects: mosaic, horizontal and vertical mirror,
// vertical and horizontal blinds. The last test covers the tone effects too:
// none of the ten changes a pixel it may not touch.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "effect_fixture.h"

namespace {

using Method = CVideoEffect::EffectMethod;

// The effects written out plainly, step by step in their own visiting order:
// the references the effects are compared with.
void SwapPixels(uint8_t *a, uint8_t *b)
{
    for (int c = 0; c < 3; c++)
        std::swap(a[c], b[c]);
}

int BlockSize(int width, int height)
{
    const int b = std::max(width, height) / 70;
    return b < 5 ? 5 : b;
}

// Blocks of block x block pixels from the top-left corner; the int64_t
// bounds keep a block near INT_MAX from overflowing them.
void ReferenceMosaicOfBlock(Frame &f, int block)
{
    const int w = f.width, h = f.height;
    for (int y0 = 0; y0 < h; y0 += block) {
        const int y1 = static_cast<int>(std::min<int64_t>(int64_t{y0} + block, h));
        for (int x0 = 0; x0 < w; x0 += block) {
            const int x1 = static_cast<int>(std::min<int64_t>(int64_t{x0} + block, w));
            const uint8_t *sample = f.At((y0 + y1) / 2, (x0 + x1) / 2);
            for (int y = y0; y < y1; y++)
                for (int x = x0; x < x1; x++)
                    for (int c = 0; c < 3; c++)
                        f.At(y, x)[c] = sample[c];
        }
    }
}

void ReferenceMosaic(Frame &f, const Area &)
{
    ReferenceMosaicOfBlock(f, BlockSize(f.width, f.height));
}

void ReferenceHMirror(Frame &f, const Area &a)
{
    for (int y = a.top; y < a.top + a.height; y++)
        for (int x = a.left; x < a.left + a.width / 2; x++)
            SwapPixels(f.At(y, x), f.At(y, f.width - 1 - x));
}

void ReferenceVMirror(Frame &f, const Area &a)
{
    for (int x = a.left; x < a.left + a.width; x++)
        for (int y = a.top; y < a.top + a.height / 2; y++)
            SwapPixels(f.At(y, x), f.At(f.height - 1 - y, x));
}

void PaintWhite(uint8_t *p) { p[0] = p[1] = p[2] = 255; }

void ReferenceVBlind(Frame &f, const Area &a)
{
    for (int y = a.top; y < a.top + a.height; y++)
        for (int x = a.left; x < a.left + a.width; x += 12) {
            PaintWhite(f.At(y, x));
            if (x + 1 < f.width)
                PaintWhite(f.At(y, x + 1));
        }
}

void ReferenceHBlind(Frame &f, const Area &a)
{
    for (int y = a.top; y < a.top + a.height; y += 12)
        for (int x = a.left; x < a.left + a.width; x++) {
            PaintWhite(f.At(y, x));
            if (y + 1 < f.height)
                PaintWhite(f.At(y + 1, x));
        }
}

const std::vector<EffectCase> kGeometricEffects = {
    {"mosaic", &CVideoEffect::MosaicEffect, ReferenceMosaic},
    {"horizontal mirror", &CVideoEffect::HMirrorTransEffect, ReferenceHMirror},
    {"vertical mirror", &CVideoEffect::VMirrorTransEffect, ReferenceVMirror},
    {"vertical blinds", &CVideoEffect::VBlindEffect, ReferenceVBlind},
    {"horizontal blinds", &CVideoEffect::HBlindEffect, ReferenceHBlind},
};

// Every pixel of the result has the colour that its block's sample pixel had
// before: the cases name a pixel and the sample it must show.
TEST(Mosaic, BlockSizeAndSamplePixel)
{
    const struct {
        const char *what;
        int width, height;
        int y, x;   // a pixel
        int sy, sx; // the sample whose colour it takes
    } kCases[] = {
        {"352x288, B 5: first block", 352, 288, 0, 0, 2, 2},
        {"352x288: last block of a band, columns 350-351", 352, 288, 0, 350, 2, 351},
        {"352x288: last band, rows 285-287", 352, 288, 287, 0, 286, 2},
        {"352x288: bottom right corner", 352, 288, 287, 351, 286, 351},
        {"419x20: still B 5", 419, 20, 4, 9, 2, 7},
        {"420x10: B 6", 420, 10, 0, 0, 3, 3},
        {"420x10: last band and block", 420, 10, 9, 419, 8, 417},
        {"640x480, B 9", 640, 480, 8, 8, 4, 4},
        {"640x480: last block is column 639 alone", 640, 480, 0, 639, 4, 639},
        {"640x480: last band, rows 477-479", 640, 480, 479, 639, 478, 639},
        {"720x576, B 10: sample 5 below and 5 right", 720, 576, 0, 0, 5, 5},
        {"720x576: second block", 720, 576, 10, 19, 15, 15},
        {"720x576: last band, rows 570-575", 720, 576, 575, 719, 573, 715},
        {"1x1", 1, 1, 0, 0, 0, 0},
        {"3x7: one column of blocks, a short last band", 3, 7, 6, 0, 6, 1},
        {"3x7: first band", 3, 7, 0, 2, 2, 1},
        {"7x1000, B 14: taller than wide", 7, 1000, 13, 6, 7, 3},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        EffectPicture picture(c.width, c.height);
        picture.FillNoise(static_cast<unsigned>(c.width * c.height));
        const std::vector<uint8_t> sample = picture.Bgr(c.sy, c.sx);
        EXPECT_EQ(picture.Run(&CVideoEffect::MosaicEffect), 0);
        EXPECT_EQ(picture.Bgr(c.y, c.x), sample);
        EXPECT_EQ(picture.Bgr(c.sy, c.sx), sample);
    }
}

TEST(Mosaic, CoversTheWholePictureWhateverTheAreaAndKeepsAMosaic)
{
    EffectPicture whole(123, 77), small(123, 77);
    whole.FillNoise(9);
    small.Load(whole.Snapshot());
    ASSERT_TRUE(small.SetArea(40, 30, 3, 2));
    whole.Run(&CVideoEffect::MosaicEffect);
    small.Run(&CVideoEffect::MosaicEffect);
    EXPECT_EQ(small.Snapshot(), whole.Snapshot());

    // A picture that is already a mosaic of the same grid comes out unchanged.
    const std::vector<uint8_t> once = whole.Snapshot();
    whole.Run(&CVideoEffect::MosaicEffect);
    EXPECT_EQ(whole.Snapshot(), once);
}

// A set block replaces the picture's rule; 0 brings the rule back, and a
// negative block is refused and leaves the block as it was.
TEST(Mosaic, SetBlockSize)
{
    const struct {
        int width, height;
        int set;      // the block handed to SetMosaicBlockSize
        int result;   // what it returns
        int expected; // the block the mosaic then uses
    } kCases[] = {
        {64, 48, 1, 0, 1},                             // every pixel its own block: unchanged
        {64, 48, 2, 0, 2},        {97, 61, 16, 0, 16}, // last band and block cut short
        {97, 61, 37, 0, 37},      {640, 480, 0, 0, 9}, // 0: the rule
        {97, 61, 97, 0, 97},      {97, 61, 98, 0, 97}, // one block, larger or not
        {97, 61, INT_MAX, 0, 97}, {61, 97, 1000, 0, 97},
        {97, 61, -1, -1, 16},     {97, 61, INT_MIN, -1, 16}, // refused: 16 stays
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " block " +
                     std::to_string(c.set));
        EffectPicture picture(c.width, c.height);
        picture.FillNoise(static_cast<unsigned>(c.set));
        ASSERT_EQ(picture.engine().SetMosaicBlockSize(picture.ctx(), 16), 0);
        EXPECT_EQ(picture.engine().SetMosaicBlockSize(picture.ctx(), c.set), c.result);
        Frame expected = FrameOf(picture);
        ReferenceMosaicOfBlock(expected, c.expected);
        EXPECT_EQ(picture.Run(&CVideoEffect::MosaicEffect), 0);
        EXPECT_EQ(picture.Snapshot(), expected.bytes);
        EXPECT_TRUE(picture.SlackIsZero());
    }
    CVideoEffect engine;
    EXPECT_EQ(engine.SetMosaicBlockSize(nullptr, 8), -1);
}

// When the row table cannot be allocated the mosaic refuses with -1 and leaves
// the picture as it was. The address space of a child process is limited so
// that the table's allocation fails; the child reports through its exit code.
// The death test runs in a fresh process (threadsafe style), so no free memory
// left by earlier tests can serve the allocation, and AddressSanitizer is told
// to return null instead of ending the process.
uint64_t Fnv1a(const uint8_t *p, size_t n)
{
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

bool LimitAddressSpaceToCurrentUse()
{
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return false;
    unsigned long pages = 0;
    const bool read = std::fscanf(f, "%lu", &pages) == 1;
    std::fclose(f);
    if (!read)
        return false;
    const rlim_t bytes = static_cast<rlim_t>(pages) * 4096 + (1 << 20);
    const struct rlimit limit = {bytes, bytes};
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

void RunMosaicWithoutMemory(EffectPicture &picture, uint64_t before)
{
    if (!LimitAddressSpaceToCurrentUse())
        std::_Exit(2);
    // Under an emulator such as qemu-user the limit is the emulator's own and
    // the table still fits: exit 3, which the test reports as a skip.
    if (void *probe = std::malloc(8 << 20)) {
        std::free(probe);
        std::_Exit(3);
    }
    const int result = picture.Run(&CVideoEffect::MosaicEffect);
    const bool unchanged = Fnv1a(picture.ctx()->rgb.data[0], picture.Bytes()) == before;
    std::_Exit(result == -1 && unchanged ? 0 : 1);
}

TEST(Mosaic, RefusesAndLeavesThePictureWhenTheRowTableCannotBeAllocated)
{
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char *asan = std::getenv("ASAN_OPTIONS");
    const std::string saved_asan = asan ? asan : "";
    setenv("ASAN_OPTIONS", (saved_asan + ":allocator_may_return_null=1").c_str(), 1);

    // A table of 1M row addresses (8 MB), far more than the heap keeps free.
    EffectPicture picture(8, 1 << 20);
    picture.FillNoise(5);
    const uint64_t before = Fnv1a(picture.ctx()->rgb.data[0], picture.Bytes());
    int status = -1;
    EXPECT_EXIT(
        RunMosaicWithoutMemory(picture, before),
        [&status](int exit_status) {
            status = exit_status;
            return true;
        },
        "");

    if (asan)
        setenv("ASAN_OPTIONS", saved_asan.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    GTEST_FLAG_SET(death_test_style, style);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    if (WEXITSTATUS(status) == 3)
        GTEST_SKIP() << "a limited address space does not make allocations fail here (the "
                        "process runs inside an emulator whose address space it limits)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Mirrors, TwiceWithTheWholePictureGivesBackThePicture)
{
    const struct {
        int width, height;
    } kSizes[] = {{1, 1}, {2, 1}, {1, 2}, {3, 3}, {8, 5}, {37, 21}, {64, 64}};
    for (const auto &size : kSizes) {
        for (const bool horizontal : {true, false}) {
            const Method method =
                horizontal ? &CVideoEffect::HMirrorTransEffect : &CVideoEffect::VMirrorTransEffect;
            EffectPicture picture(size.width, size.height);
            picture.FillNoise(static_cast<unsigned>(size.width + 100 * size.height));
            const std::vector<uint8_t> before = picture.Snapshot();
            picture.Run(method);
            // A picture one pixel across the mirror line has nothing to exchange.
            if ((horizontal ? size.width : size.height) > 1) {
                EXPECT_NE(picture.Snapshot(), before);
            }
            picture.Run(method);
            EXPECT_EQ(picture.Snapshot(), before) << size.width << "x" << size.height;
        }
    }
}

TEST(Mirrors, WholePictureFlipsAndKeepsTheMiddleLine)
{
    EffectPicture h(5, 3), v(5, 3);
    h.FillNoise(2);
    v.Load(h.Snapshot());
    EffectPicture original(5, 3);
    original.Load(h.Snapshot());
    h.Run(&CVideoEffect::HMirrorTransEffect);
    v.Run(&CVideoEffect::VMirrorTransEffect);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++) {
            EXPECT_EQ(h.Bgr(y, x), original.Bgr(y, 4 - x)) << y << "," << x;
            EXPECT_EQ(v.Bgr(y, x), original.Bgr(2 - y, x)) << y << "," << x;
        }
}

// Mirror positions come from the whole picture. Each case lists the pairs of
// columns (horizontal mirror) or rows (vertical mirror) that end exchanged
// within the area's rows (or columns); nothing else changes.
TEST(Mirrors, SmallerAreasExchangeWithTheWholePicturesMirrorLine)
{
    const struct {
        const char *what;
        bool horizontal;
        int width, height;
        Area area;
        std::vector<std::pair<int, int>> pairs;
    } kCases[] = {
        {"area in the left half: its left half goes to the right half of the picture",
         true,
         20,
         4,
         {2, 1, 6, 2},
         {{2, 17}, {3, 16}, {4, 15}}},
        {"area in the right half", true, 20, 4, {14, 0, 6, 4}, {{14, 5}, {15, 4}, {16, 3}}},
        {"area across the centre: the pair both visited is exchanged twice",
         true,
         10,
         3,
         {3, 0, 7, 3},
         {{3, 6}}},
        {"odd width: the middle column exchanges with itself",
         true,
         11,
         2,
         {2, 0, 9, 2},
         {{2, 8}, {3, 7}, {4, 6}}},
        {"area one column wide changes nothing", true, 9, 3, {1, 0, 1, 3}, {}},
        {"area two columns wide at the right edge", true, 9, 3, {7, 1, 2, 1}, {{7, 1}}},
        {"area in the upper half", false, 3, 20, {1, 2, 2, 6}, {{2, 17}, {3, 16}, {4, 15}}},
        {"area across the centre, rows", false, 3, 10, {0, 3, 3, 7}, {{3, 6}}},
        {"odd height: the middle row exchanges with itself",
         false,
         2,
         11,
         {0, 2, 2, 9},
         {{2, 8}, {3, 7}, {4, 6}}},
        {"area one row high changes nothing", false, 3, 9, {0, 4, 3, 1}, {}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        EffectPicture picture(c.width, c.height);
        picture.FillNoise(7);
        ASSERT_TRUE(picture.SetArea(c.area.left, c.area.top, c.area.width, c.area.height));
        EffectPicture expected(c.width, c.height);
        expected.Load(picture.Snapshot());
        if (c.horizontal) {
            for (int y = c.area.top; y < c.area.top + c.area.height; y++)
                for (const auto &p : c.pairs)
                    SwapPixels(expected.Pixel(y, p.first), expected.Pixel(y, p.second));
            picture.Run(&CVideoEffect::HMirrorTransEffect);
        } else {
            for (int x = c.area.left; x < c.area.left + c.area.width; x++)
                for (const auto &p : c.pairs)
                    SwapPixels(expected.Pixel(p.first, x), expected.Pixel(p.second, x));
            picture.Run(&CVideoEffect::VMirrorTransEffect);
        }
        EXPECT_EQ(picture.Snapshot(), expected.Snapshot());
    }
}

// Blinds paint white stripes two wide every twelve from the area's first column
// (or row); the cases list every painted column (or row) within the area's rows
// (or columns). A stripe's second line may lie one past the area, but never
// past the picture.
TEST(Blinds, PaintTheStripesAndNothingElse)
{
    const struct {
        const char *what;
        bool vertical;
        int width, height;
        Area area;
        std::set<int> painted;
    } kCases[] = {
        {"whole picture, width 25 = 2 * 12 + 1: last stripe one column",
         true,
         25,
         3,
         {0, 0, 25, 3},
         {0, 1, 12, 13, 24}},
        {"whole picture, width 12", true, 12, 2, {0, 0, 12, 2}, {0, 1}},
        {"area width 13 inside: the column right of it is painted",
         true,
         30,
         4,
         {2, 1, 13, 2},
         {2, 3, 14, 15}},
        {"area width 13 at the right edge: nothing past the picture",
         true,
         15,
         4,
         {2, 1, 13, 2},
         {2, 3, 14}},
        {"area one column wide: its stripe spills one right", true, 9, 2, {5, 0, 1, 2}, {5, 6}},
        {"area of the last column", true, 9, 2, {8, 0, 1, 2}, {8}},
        {"area width 24", true, 30, 1, {3, 0, 24, 1}, {3, 4, 15, 16}},
        {"whole picture, height 25", false, 3, 25, {0, 0, 3, 25}, {0, 1, 12, 13, 24}},
        {"area height 13 inside: the row below it is painted",
         false,
         4,
         30,
         {1, 2, 2, 13},
         {2, 3, 14, 15}},
        {"area height 13 at the bottom edge", false, 4, 15, {1, 2, 2, 13}, {2, 3, 14}},
        {"area one row high", false, 2, 9, {0, 5, 2, 1}, {5, 6}},
        {"area of the last row", false, 2, 9, {0, 8, 2, 1}, {8}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        EffectPicture picture(c.width, c.height);
        picture.FillNoise(4);
        // No pixel is white beforehand, so every white pixel afterwards was painted.
        for (int y = 0; y < c.height; y++)
            for (int x = 0; x < c.width; x++)
                if (picture.Bgr(y, x) == std::vector<uint8_t>{255, 255, 255})
                    picture.Set(y, x, 0, 0, 0);
        ASSERT_TRUE(picture.SetArea(c.area.left, c.area.top, c.area.width, c.area.height));
        const std::vector<uint8_t> before = picture.Snapshot();
        EffectPicture original(c.width, c.height);
        original.Load(before);
        const Method method =
            c.vertical ? &CVideoEffect::VBlindEffect : &CVideoEffect::HBlindEffect;
        EXPECT_EQ(picture.Run(method), 0);
        for (int y = 0; y < c.height; y++)
            for (int x = 0; x < c.width; x++) {
                const bool across = c.vertical ? y >= c.area.top && y < c.area.top + c.area.height
                                               : x >= c.area.left && x < c.area.left + c.area.width;
                const bool painted = across && c.painted.count(c.vertical ? x : y) != 0;
                const std::vector<uint8_t> white = {255, 255, 255};
                EXPECT_EQ(picture.Bgr(y, x), painted ? white : original.Bgr(y, x))
                    << "row " << y << " column " << x;
            }
        EXPECT_TRUE(picture.SlackIsZero());
    }
}

TEST(GeometricEffects, NullContextChangesNothing)
{
    EffectPicture picture(4, 4);
    picture.FillNoise(1);
    const std::vector<uint8_t> before = picture.Snapshot();
    for (const EffectCase &effect : kGeometricEffects) {
        const int null_result = effect.method == &CVideoEffect::MosaicEffect ? -1 : 0;
        EXPECT_EQ((picture.engine().*effect.method)(nullptr, nullptr, 0), null_result)
            << effect.name;
    }
    EXPECT_EQ(picture.Snapshot(), before);
}

// Odd and even sizes; the widths put runs of about one, two and three blocks of
// 16 pixels each side of the horizontal mirror's line.
const std::vector<Size> kSizes = {{1, 1},   {1, 9},   {9, 1},   {2, 3},  {13, 13}, {25, 12},
                                  {12, 25}, {31, 4},  {33, 47}, {34, 5}, {47, 3},  {48, 3},
                                  {49, 4},  {65, 30}, {66, 3},  {95, 3}, {96, 2},  {97, 3},
                                  {200, 4}, {421, 8}, {17, 850}};

// Each effect against its plain step-by-step form over odd and even sizes and
// many areas, at every level of kernels: the mirrors exchange each pair once
// where the plain form may exchange it twice, and the mosaic copies a band's
// pattern row; the bytes must agree everywhere.
TEST(GeometricEffects, MatchThePlainStepsOverSizesAndAreas)
{
    ExpectAsReferencesOverSizesAndAreas(kGeometricEffects, kSizes);
}

TEST(GeometricEffects, MatchThePlainStepsOnLargePictures)
{
    const struct {
        Size size;
        Area area;
    } kCases[] = {
        {{1920, 6}, {0, 0, 1920, 6}},     {{1280, 9}, {5, 1, 1261, 7}},
        {{1280, 9}, {700, 0, 333, 9}},    {{641, 71}, {0, 0, 641, 71}},
        {{333, 200}, {17, 30, 301, 150}},
    };
    ForEachCpuLevel([&] {
        for (const auto &c : kCases)
            for (const EffectCase &effect : kGeometricEffects)
                ExpectAsReference(effect, c.size, c.area, static_cast<unsigned>(c.size.height));
    });
}

// What each effect may change, by its own rule and independent of the
// references above: the tone effects the area; the mirrors the area's rows
// (columns) at the visited columns (rows) and their mirror images; the blinds
// the area and one column (row) past it; the mosaic the whole picture.
using MayTouch = bool (*)(const qev_video_effect_t *ctx, int y, int x);

bool InRows(const qev_video_effect_t *c, int y) { return y >= c->etop && y < c->etop + c->eheight; }
bool InColumns(const qev_video_effect_t *c, int x)
{
    return x >= c->eleft && x < c->eleft + c->ewidth;
}
bool InArea(const qev_video_effect_t *c, int y, int x) { return InRows(c, y) && InColumns(c, x); }
bool HMirrorMayTouch(const qev_video_effect_t *c, int y, int x)
{
    auto visited = [c](int col) { return col >= c->eleft && col < c->eleft + c->ewidth / 2; };
    return InRows(c, y) && (visited(x) || visited(c->width - 1 - x));
}
bool VMirrorMayTouch(const qev_video_effect_t *c, int y, int x)
{
    auto visited = [c](int row) { return row >= c->etop && row < c->etop + c->eheight / 2; };
    return InColumns(c, x) && (visited(y) || visited(c->height - 1 - y));
}
bool VBlindMayTouch(const qev_video_effect_t *c, int y, int x)
{
    return InRows(c, y) && x >= c->eleft && x <= c->eleft + c->ewidth;
}
bool HBlindMayTouch(const qev_video_effect_t *c, int y, int x)
{
    return InColumns(c, x) && y >= c->etop && y <= c->etop + c->eheight;
}
bool Anywhere(const qev_video_effect_t *, int, int) { return true; }

TEST(ToneAndGeometricEffects, NothingChangesOutsideWhatEachEffectMayTouch)
{
    const struct {
        const char *name;
        Method method;
        MayTouch may_touch;
    } kEffects[] = {
        {"gray", &CVideoEffect::GrayEffect, InArea},
        {"wood carving", &CVideoEffect::WoodcarvingEffect, InArea},
        {"invert", &CVideoEffect::InvertEffect, InArea},
        {"old film", &CVideoEffect::OldFilmEffect, InArea},
        {"shade", &CVideoEffect::ShadeEffect, InArea},
        {"mosaic", &CVideoEffect::MosaicEffect, Anywhere},
        {"horizontal mirror", &CVideoEffect::HMirrorTransEffect, HMirrorMayTouch},
        {"vertical mirror", &CVideoEffect::VMirrorTransEffect, VMirrorMayTouch},
        {"vertical blinds", &CVideoEffect::VBlindEffect, VBlindMayTouch},
        {"horizontal blinds", &CVideoEffect::HBlindEffect, HBlindMayTouch},
    };
    for (const Size &size : kSizes) {
        for (const Area &area : TestAreas(size.width, size.height)) {
            EffectPicture picture(size.width, size.height);
            ASSERT_TRUE(picture.SetArea(area.left, area.top, area.width, area.height));
            for (const auto &effect : kEffects) {
                SCOPED_TRACE(std::string(effect.name) + ", " + std::to_string(size.width) + "x" +
                             std::to_string(size.height) + ", " + area.Text());
                picture.FillNoise(static_cast<unsigned>(area.top * 1000 + area.left));
                EffectPicture before(size.width, size.height);
                before.Load(picture.Snapshot());
                picture.Run(effect.method);
                int outside_changed = 0;
                for (int y = 0; y < size.height; y++)
                    for (int x = 0; x < size.width; x++)
                        if (!effect.may_touch(picture.ctx(), y, x) &&
                            std::memcmp(picture.Pixel(y, x), before.Pixel(y, x), 3) != 0)
                            outside_changed++;
                EXPECT_EQ(outside_changed, 0);
                EXPECT_TRUE(picture.SlackIsZero());
            }
        }
    }
}

} // namespace
