// The effects' confined forms, as the frei0r plugin runs them: on pictures of
// three-byte pixels and of four (BGRA, whose fourth byte nothing may change),
// against plain references over many sizes and areas at every level of
// kernels. The mosaic's grid starts at the area's corner, with any block; the
// mirrors mirror the area about its own centre lines; the random effects draw
// the plugin generator's values in the module's order.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "effect_area.h"
#include "effect_fixture.h"
#include "effect_registry.h"

namespace {

// Reads all three bytes before writing any, so a pixel may be copied onto itself, as happens when
// ReferenceOil draws two zero offsets.
void CopyPixel(uint8_t *dst, const uint8_t *src)
{
    const uint8_t b = src[0], g = src[1], r = src[2];
    dst[0] = b;
    dst[1] = g;
    dst[2] = r;
}

void SwapPixels(uint8_t *a, uint8_t *b)
{
    for (int c = 0; c < 3; c++)
        std::swap(a[c], b[c]);
}

// Blocks start at the area's corner, and those at the right and bottom edges are cut to the area.
// With left 3, width 13 and block 5, the blocks begin at columns 3, 8 and 13 and end before 8, 13
// and 16, so their samples come from columns 5, 10 and 14.
void ReferenceMosaic(Frame &f, const Area &a, int block)
{
    for (int y0 = a.top; y0 < a.top + a.height; y0 += block) {
        const int y1 = std::min(y0 + block, a.top + a.height);
        for (int x0 = a.left; x0 < a.left + a.width; x0 += block) {
            const int x1 = std::min(x0 + block, a.left + a.width);
            uint8_t sample[3];
            // The sampled pixel lies inside the block about to be filled, so its value is kept
            // apart; otherwise memcpy would be given the same pixel as source and target.
            std::memcpy(sample, f.At((y0 + y1) / 2, (x0 + x1) / 2), 3);
            for (int y = y0; y < y1; y++)
                for (int x = x0; x < x1; x++)
                    std::memcpy(f.At(y, x), sample, 3);
        }
    }
}

// Stopping at half the width swaps each pair once and leaves the middle column of an odd width
// alone: with left 2 and width 5, columns 2 and 6 swap, then 3 and 5, and 4 stays.
void ReferenceHMirror(Frame &f, const Area &a)
{
    for (int y = a.top; y < a.top + a.height; y++)
        for (int i = 0; i < a.width / 2; i++)
            SwapPixels(f.At(y, a.left + i), f.At(y, a.left + a.width - 1 - i));
}

void ReferenceVMirror(Frame &f, const Area &a)
{
    for (int x = a.left; x < a.left + a.width; x++)
        for (int i = 0; i < a.height / 2; i++)
            SwapPixels(f.At(a.top + i, x), f.At(a.top + a.height - 1 - i, x));
}

// One value at a time, as the plain references draw.
int Draw(FrameRandom &random)
{
    int32_t v;
    random.Fill(&v, 1);
    return v;
}

// Offsets reach at most two pixels each way, so the two-pixel margin keeps every read inside the
// area, and an area under five pixels wide or high draws nothing and stays unchanged. It works in
// place: a source above or to the left may already be repainted, so the scan order is part of the
// result.
void ReferenceOil(Frame &f, const Area &a, FrameRandom &random)
{
    for (int y = a.top + 2; y <= a.top + a.height - 3; y++)
        for (int x = a.left + 2; x <= a.left + a.width - 3; x++) {
            // Four draws per pixel, in separate statements to fix their order; the signs are drawn
            // even when the size is 0, to keep the sequence in step. Draws of 4, 5, 3 and 1 give
            // sizes 1 and 0 with both signs positive, which copies the pixel to the right.
            const int dx_size = Draw(random) % 3;
            const int dx_sign = Draw(random) % 3 == 2 ? 1 : -1;
            const int dy_size = Draw(random) % 3;
            const int dy_sign = Draw(random) % 3 == 1 ? 1 : -1;
            CopyPixel(f.At(y, x), f.At(y + dy_sign * dy_size, x + dx_sign * dx_size));
        }
}

// Takes one draw for each pixel of the area, whitened or not. A draw of 29 leaves 9 after division
// by 20 and whitens its pixel.
void ReferenceSnow(Frame &f, const Area &a, FrameRandom &random)
{
    for (int y = a.top; y < a.top + a.height; y++)
        for (int x = a.left; x < a.left + a.width; x++)
            if (Draw(random) % 20 == 9)
                std::memset(f.At(y, x), 255, 3);
}

// One draw gives the same distance down and right. The source is clamped to the picture, not to
// the area, so pixels outside the area can be drawn in: in a picture 33 wide, column 30 with
// distance 14 reads column 32. A source never comes before its target in scan order, so a pass in
// place in this order would read the same bytes as the copy.
void ReferenceFog(Frame &f, const Area &a, FrameRandom &random)
{
    Frame old = f;
    for (int y = a.top; y < a.top + a.height; y++)
        for (int x = a.left; x < a.left + a.width; x++) {
            const int d = Draw(random) % 15;
            CopyPixel(f.At(y, x),
                      old.At(std::min(y + d, f.height - 1), std::min(x + d, f.width - 1)));
        }
}

// Seeds the effect's generator and the reference's alike; their results can be compared only if
// both draw the same sequence.
constexpr uint32_t kKey = 0x12345u;

// ExpectConfinedAsReference calls effect twice, on three-byte and on four-byte pixels, and expects
// one result, so a case must carry no state from call to call.
struct ConfinedCase {
    std::string name;
    std::function<void(const EffectView &)> effect;
    std::function<void(Frame &, const Area &)> reference;
};

std::vector<ConfinedCase> Cases()
{
    std::vector<ConfinedCase> cases;
    // Block 1 samples each pixel from itself and so changes nothing, while 256 exceeds every side
    // in kSizes and turns the whole area into one block. The lambdas capture block by value
    // because they run after this loop has ended.
    for (int block : {1, 2, 5, 7, 16, 256})
        cases.push_back({"mosaic " + std::to_string(block),
                         [block](const EffectView &v) { MosaicArea(v, block); },
                         [block](Frame &f, const Area &a) { ReferenceMosaic(f, a, block); }});
    cases.push_back({"horizontal mirror",
                     [](const EffectView &v) { HMirrorArea(v, MirrorLine::kArea); },
                     ReferenceHMirror});
    cases.push_back({"vertical mirror",
                     [](const EffectView &v) { VMirrorArea(v, MirrorLine::kArea); },
                     ReferenceVMirror});
    using RandomReference = void (*)(Frame &, const Area &, FrameRandom &);
    const struct {
        const char *name;
        void (*effect)(const EffectView &, FrameRandom &);
        RandomReference reference;
    } random_effects[] = {{"oil painting", OilPaintingArea<FrameRandom>, ReferenceOil},
                          {"snow", SnowArea<FrameRandom>, ReferenceSnow},
                          {"fog", FogArea<FrameRandom>, ReferenceFog}};
    for (const auto &e : random_effects)
        cases.push_back({e.name,
                         [e](const EffectView &v) {
                             // A fresh generator for each call, so that the second run, on BGRA,
                             // starts from the same first value as the first. The row e is
                             // captured by copy, as random_effects is gone once Cases returns.
                             FrameRandom random;
                             random.Seed(kKey);
                             e.effect(v, random);
                         },
                         [e](Frame &f, const Area &a) {
                             FrameRandom random;
                             random.Seed(kKey);
                             e.reference(f, a, random);
                         }});
    return cases;
}

// data is the picture's first pixel, not the area's, and rows are packed without padding: 33 BGRA
// pixels make rows 132 bytes apart.
EffectView ViewOf(uint8_t *data, int pixel_size, int w, int h, const Area &a)
{
    return {
        data,    static_cast<ptrdiff_t>(w) * pixel_size, pixel_size, w, h, a.left, a.top, a.width,
        a.height};
}

// The effect on the working picture and on a BGRA copy of it: the colour
// bytes of both must be the reference's, and the BGRA alpha unchanged.
void ExpectConfinedAsReference(const ConfinedCase &c, Size size, const Area &area, unsigned seed)
{
    SCOPED_TRACE(c.name + ", " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                 ", " + area.Text());
    EffectPicture picture(size.width, size.height);
    picture.FillNoise(seed);
    Frame expected = FrameOf(picture);
    c.reference(expected, area);

    // Taken before the effect runs, so that the BGRA copy starts from the same colours as the
    // working picture.
    const std::vector<uint8_t> before = picture.Snapshot();
    const size_t pixels = before.size() / 3;
    std::vector<uint8_t> bgra(pixels * 4);
    for (size_t i = 0; i < pixels; i++) {
        std::memcpy(&bgra[4 * i], &before[3 * i], 3);
        // Since 13 is odd, any 256 consecutive pixels have different alphas (1, 14, 27 and so on),
        // so an alpha byte moved along with a neighbour's colour shows up.
        bgra[4 * i + 3] = static_cast<uint8_t>(i * 13 + 1);
    }
    const std::vector<uint8_t> alpha_before = bgra;

    c.effect(ViewOf(picture.ctx()->rgb.data[0], 3, size.width, size.height, area));
    // Compares the whole picture, so a change outside the area fails too. The slack after the last
    // row is not in the snapshot and needs its own check.
    ASSERT_EQ(picture.Snapshot(), expected.bytes);
    EXPECT_TRUE(picture.SlackIsZero());

    c.effect(ViewOf(bgra.data(), 4, size.width, size.height, area));
    for (size_t i = 0; i < pixels; i++) {
        ASSERT_EQ(0, std::memcmp(&bgra[4 * i], &expected.bytes[3 * i], 3)) << "pixel " << i;
        ASSERT_EQ(bgra[4 * i + 3], alpha_before[4 * i + 3]) << "alpha of pixel " << i;
    }
}

// Several heights are below five, where oil painting has to leave the picture as it was.
const std::vector<Size> kSizes = {{1, 1},   {2, 3},  {9, 1},  {13, 13}, {25, 12},
                                  {33, 47}, {49, 4}, {66, 3}, {97, 31}, {200, 4}};

TEST(ConfinedEffects, MatchTheirReferencesOnThreeAndFourBytePixels)
{
    const std::vector<ConfinedCase> cases = Cases();
    ForEachCpuLevel([&] {
        for (const Size &size : kSizes)
            for (const Area &area : TestAreas(size.width, size.height))
                for (const ConfinedCase &c : cases)
                    ExpectConfinedAsReference(c, size, area,
                                              static_cast<unsigned>(size.width * 7 + area.left));
    });
}

// Every effect with a confined form gives the same bytes on BGR24 and on
// BGRA pixels (the tone effects, blinds and shade included), and the
// mosaic over the whole picture with the module's block is the module's.
TEST(ConfinedEffects, FourBytePixelsGiveTheBytesOfThree)
{
    ForEachCpuLevel([&] {
        for (const Size &size : {Size{37, 21}, Size{130, 9}})
            for (const Area &area : TestAreas(size.width, size.height))
                for (const EffectInfo &e : kEffectRegistry) {
                    if (!e.confined)
                        continue;
                    SCOPED_TRACE(std::string(e.name) + ", " + area.Text());
                    // The reference is the same confined form run on a packed three-byte Frame, so
                    // this compares the pixel sizes with each other, not the effect with its
                    // definition. Both sides need the same seed and arguments.
                    const ConfinedCase c = {e.name,
                                            [&e](const EffectView &v) {
                                                FrameRandom random;
                                                random.Seed(kKey);
                                                e.confined(v, {nullptr, &random, 3});
                                            },
                                            [&e](Frame &f, const Area &a) {
                                                FrameRandom random;
                                                random.Seed(kKey);
                                                e.confined(
                                                    ViewOf(f.bytes.data(), 3, f.width, f.height, a),
                                                    {nullptr, &random, 3});
                                            }};
                    ExpectConfinedAsReference(c, size, area, 5);
                }
    });
    // Runs after ForEachCpuLevel has restored the flags, so once per size and not per level.
    for (const Size &size : {Size{352, 288}, Size{97, 31}, Size{1000, 7}}) {
        EffectPicture module(size.width, size.height), confined(size.width, size.height);
        module.FillNoise(3);
        // Has to come before the module's effect runs, so that both pictures start from the same
        // noise.
        confined.Load(module.Snapshot());
        module.Run(&CVideoEffect::MosaicEffect);
        MosaicArea(WorkingPictureView(confined.ctx()), MosaicBlockSize(size.width, size.height));
        EXPECT_EQ(confined.Snapshot(), module.Snapshot()) << size.width << "x" << size.height;
    }
}

} // namespace
