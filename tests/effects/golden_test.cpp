// Reference checksums of every effect through ProcessFrame on a fixed
// synthetic frame: any change to any byte of any effect's output shows here.
//
// The oil painting seeds rand() with time(NULL) on every call, so this binary
// supplies its own time() that always gives the same second; snow and fog use
// rand() as it stands, seeded below before each frame.
//
// To print the table after an intended change of output:
//   SPECIALEFFECT_GOLDEN_PRINT=1 build/release/tests/effects/golden_tests
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include "effect_registry.h"
#include "test_pattern.h"
#include "videoeffect.h"

extern "C" time_t time(time_t *out)
{
    const time_t fixed = 1700000000;
    if (out)
        *out = fixed;
    return fixed;
}

namespace {

struct GoldenCase {
    const char *name;
    std::vector<int> ids; // empty: colour adjustment only
    int area[4];          // left, top, width, height; width 0 = whole frame
    int colour[3];        // brightness, contrast, saturation
    const char *md5;      // at kOddWidth x kOddHeight
    const char *md5_even; // at kEvenWidth x kEvenHeight
};

// An odd size, so that the chroma planes round up, rows are not a multiple of
// 8 pixels, and the mosaic's and blinds' last blocks are partial; and an even
// size whose rows are not a multiple of 8 pixels either.
constexpr int kOddWidth = 177;
constexpr int kOddHeight = 101;
constexpr int kEvenWidth = 178;
constexpr int kEvenHeight = 102;
constexpr unsigned kSeed = 12345;

const GoldenCase kCases[] = {
    {"colour only",
     {},
     {0, 0, 0, 0},
     {20, 30, -40},
     "94cb0017c48dc88c47a5e653a85e765e",
     "a2ab02aade68578daa7b5b38f96e583e"},
    {"1 gray",
     {1},
     {0, 0, 0, 0},
     {0, 0, 0},
     "86518449872f6391c34c97f8c2bf3521",
     "61be48af7c9eb8e3c9a47ba25beb1364"},
    {"2 oil painting",
     {2},
     {0, 0, 0, 0},
     {0, 0, 0},
     "ef4ff0c7f8467522b67f9027ae5baf94",
     "2442eb6ab369517005de3908dfcfbbc1"},
    {"3 line drawing",
     {3},
     {0, 0, 0, 0},
     {0, 0, 0},
     "6489e53564c49230b63f6ffb0179d02f",
     "e7fd59a52e518bd8f3f6a8738f4c4f5d"},
    {"4 wood carving",
     {4},
     {0, 0, 0, 0},
     {0, 0, 0},
     "9506613190ef821e85a7689c78bdb625",
     "8538cc855bb9653a122fb63e62e288f9"},
    {"5 invert",
     {5},
     {0, 0, 0, 0},
     {0, 0, 0},
     "b8b18b6a7cf68cbcbb7fb5e6a12f416e",
     "0b19caf3ee675fa422d9ae84bca1a056"},
    {"6 embossment",
     {6},
     {0, 0, 0, 0},
     {0, 0, 0},
     "384166808002908e9e4ac7772e7082d0",
     "5a6cea8f1df77fc848ea119099faaa4f"},
    {"7 carve",
     {7},
     {0, 0, 0, 0},
     {0, 0, 0},
     "f75b9b67401ed39a021103d0cab04a7a",
     "8655d33148e164d9d46af25533cc800c"},
    {"8 old film",
     {8},
     {0, 0, 0, 0},
     {0, 0, 0},
     "547f05de2fe0f4777c397522a1eaa788",
     "6f0f1efc20b7173da45a6e3bd214c5b7"},
    {"9 snow",
     {9},
     {0, 0, 0, 0},
     {0, 0, 0},
     "4cc82681ae56baed676eb89c4b96d3b5",
     "b034861dc7865c8cd65ab37f70e22c0c"},
    {"10 shade",
     {10},
     {0, 0, 0, 0},
     {0, 0, 0},
     "a44ba516fc949f9aacdbb1c0abbd86b3",
     "f07998a7fb72a4e4cb8cea4e8b2ca506"},
    {"11 fog",
     {11},
     {0, 0, 0, 0},
     {0, 0, 0},
     "ad41a2ed58fd6e2db16a0fc887882dc6",
     "753f047b809973399798fd399edf1d08"},
    {"12 mosaic",
     {12},
     {0, 0, 0, 0},
     {0, 0, 0},
     "76596ac13487c1c5d7562a37c9d174c9",
     "ac7312e37d4edff7e2ae00adf06eca85"},
    {"13 horizontal mirror",
     {13},
     {0, 0, 0, 0},
     {0, 0, 0},
     "24e0ae8d48e2ece1b8d6afaeb33b947a",
     "b193a6fc44331db99141779e755a1e2a"},
    {"14 vertical mirror",
     {14},
     {0, 0, 0, 0},
     {0, 0, 0},
     "667f113d3343278150056e7ebe5a3a2d",
     "e78a4e8c99a0ff7ceffcda52f3ec1810"},
    {"15 vertical blinds",
     {15},
     {0, 0, 0, 0},
     {0, 0, 0},
     "d6e5aadbef5914a71c6a81ba0647c5f9",
     "7669b2a996eb5c792390e3e25fef73b4"},
    {"16 horizontal blinds",
     {16},
     {0, 0, 0, 0},
     {0, 0, 0},
     "86d255a32b08ab454f1812eb5ed3f5c4",
     "92421664eeb80d388df7ba29a8073b0c"},
    {"17 side relief",
     {17},
     {0, 0, 0, 0},
     {0, 0, 0},
     "19a9d8eccb21f747ef9cb608686e2efa",
     "a37d5f958b6ea92a6ff3d2407f9e2f44"},
    {"no effect ids: round trip",
     {0, kEffectIdCount + 1, -3},
     {0, 0, 0, 0},
     {0, 0, 0},
     "6114960867ae91d767feab8eceaf5a13",
     "01abb10b6448595ef833768c49f8e456"},
    {"invert, vertical mirror",
     {5, 14},
     {0, 0, 0, 0},
     {0, 0, 0},
     "2773d824032f41166cb833c25297f1bd",
     "af17e30dcf31a386da6efc0abbb5737e"},
    {"gray, mirror",
     {1, 13},
     {0, 0, 0, 0},
     {0, 0, 0},
     "74e42948a64b16e78b8380d1db5ffeb8",
     "7a2a91fd3c91481929d0dfb194a0b3c9"},
    {"oil, carve, blinds",
     {2, 7, 16},
     {0, 0, 0, 0},
     {0, 0, 0},
     "e58a7c14b41e44735486d9f2ff592b10",
     "6faac98d2f0e9a7ca2bed031874dc5a4"},
    {"old film, shade, mosaic",
     {8, 10, 12},
     {0, 0, 0, 0},
     {0, 0, 0},
     "c2367a6b902af8a0fb9d0dc701350532",
     "c480fbeba60e563c37ed2d130b514528"},
    {"snow, fog, side relief",
     {9, 11, 17},
     {0, 0, 0, 0},
     {0, 0, 0},
     "f5ece99a8b4b0d18ddc6b2751a0820c0",
     "f1ed0b10135ba5dc9b88afe9b8971e5d"},
    {"line drawing, emboss in area",
     {3, 6},
     {21, 11, 101, 61},
     {0, 0, 0},
     "b8929639b1e315bbd0ec71789067e99e",
     "e97ed24b74ac2a3de5930d448cd1a6e1"},
    {"mirrors, blinds in area",
     {13, 14, 15},
     {40, 30, 97, 50},
     {0, 0, 0},
     "2ea22db29ecd436240c5a2b6ad6081ea",
     "03954fcff924c63ef2d6fc6ccf3e0064"},
    {"all 17 at the corner",
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
     {100, 60, 77, 41},
     {0, 0, 0},
     "c0e422fdd9fcb85ba901125bd43826e6",
     "4f0939c7fdb53e1a90d811e298c11207"},
    {"colour then wood carving",
     {4},
     {0, 0, 0, 0},
     {-25, 40, 60},
     "178dd61cf8babd4dfc385b1ae20e1184",
     "b5e35eea4885a4d6b081362872c1bd5f"},
};

std::string Md5Of(const YuvFrame &frame)
{
    AVMD5 *md5 = av_md5_alloc();
    if (!md5)
        return "out of memory";
    av_md5_init(md5);
    for (int i = 0; i < 3; i++)
        av_md5_update(md5, frame.plane[i].data(), frame.plane[i].size());
    uint8_t digest[16];
    av_md5_final(md5, digest);
    av_free(md5);
    char hex[33];
    for (int i = 0; i < 16; i++)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

std::string RunCase(const GoldenCase &c, int width, int height)
{
    YuvFrame frame(width, height);
    FillTestPattern(frame);
    CVideoEffect engine;
    qev_video_effect_t *ctx = engine.CreateVideoEffect(width, height);
    if (!ctx)
        return "no context";
    engine.SetEffectParameter(ctx, c.colour[0], c.colour[1], c.colour[2]);
    if (c.area[2] > 0 &&
        engine.SetEffectArea(ctx, c.area[0], c.area[1], c.area[2], c.area[3]) != 0) {
        engine.DestroyVideoEffect(ctx);
        return "area refused";
    }
    if (!c.ids.empty() &&
        engine.SetSpecialEffectArray(ctx, c.ids.data(), static_cast<int>(c.ids.size())) != 1) {
        engine.DestroyVideoEffect(ctx);
        return "list refused";
    }
    srand(kSeed);
    const int ret = engine.ProcessFrame(ctx, frame.data(0), frame.data(1), frame.data(2),
                                        frame.linesize[0], frame.linesize[1], 0);
    engine.DestroyVideoEffect(ctx);
    return ret == 0 ? Md5Of(frame) : "refused";
}

TEST(GoldenChecksums, EveryEffectAndChainGivesItsReferenceBytes)
{
    const bool print = std::getenv("SPECIALEFFECT_GOLDEN_PRINT") != nullptr;
    for (const GoldenCase &c : kCases) {
        const std::string odd = RunCase(c, kOddWidth, kOddHeight);
        const std::string even = RunCase(c, kEvenWidth, kEvenHeight);
        if (print)
            std::printf("%-32s %s %s\n", c.name, odd.c_str(), even.c_str());
        EXPECT_EQ(odd, c.md5) << c.name << ", " << kOddWidth << "x" << kOddHeight;
        EXPECT_EQ(even, c.md5_even) << c.name << ", " << kEvenWidth << "x" << kEvenHeight;
    }
}

// The cases differ from each other: a table whose rows all gave the same
// checksum (say, an effect that changes nothing) would prove little.
TEST(GoldenChecksums, RowsAreDistinct)
{
    for (size_t i = 0; i < std::size(kCases); i++)
        for (size_t j = i + 1; j < std::size(kCases); j++) {
            EXPECT_STRNE(kCases[i].md5, kCases[j].md5) << kCases[i].name << " / " << kCases[j].name;
            EXPECT_STRNE(kCases[i].md5_even, kCases[j].md5_even)
                << kCases[i].name << " / " << kCases[j].name;
        }
}

} // namespace
