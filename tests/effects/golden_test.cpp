// Reference checksums of every effect through ProcessFrame on a fixed
// synthetic frame: any change to any byte of any effect's output shows here.
//
// The oil painting seeds rand() with time(NULL) on every call, so this binary
// supplies its own time() that always gives the same second; snow and fog use
// rand() as it stands, seeded below before each frame.
//
// The checksums depend on libswscale's converter: one set per libswscale
// major version and architecture, chosen at run time (kSets below says how to
// add one).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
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
    {"colour only", {}, {0, 0, 0, 0}, {20, 30, -40}},
    {"1 gray", {1}, {0, 0, 0, 0}, {0, 0, 0}},
    {"2 oil painting", {2}, {0, 0, 0, 0}, {0, 0, 0}},
    {"3 line drawing", {3}, {0, 0, 0, 0}, {0, 0, 0}},
    {"4 wood carving", {4}, {0, 0, 0, 0}, {0, 0, 0}},
    {"5 invert", {5}, {0, 0, 0, 0}, {0, 0, 0}},
    {"6 embossment", {6}, {0, 0, 0, 0}, {0, 0, 0}},
    {"7 carve", {7}, {0, 0, 0, 0}, {0, 0, 0}},
    {"8 old film", {8}, {0, 0, 0, 0}, {0, 0, 0}},
    {"9 snow", {9}, {0, 0, 0, 0}, {0, 0, 0}},
    {"10 shade", {10}, {0, 0, 0, 0}, {0, 0, 0}},
    {"11 fog", {11}, {0, 0, 0, 0}, {0, 0, 0}},
    {"12 mosaic", {12}, {0, 0, 0, 0}, {0, 0, 0}},
    {"13 horizontal mirror", {13}, {0, 0, 0, 0}, {0, 0, 0}},
    {"14 vertical mirror", {14}, {0, 0, 0, 0}, {0, 0, 0}},
    {"15 vertical blinds", {15}, {0, 0, 0, 0}, {0, 0, 0}},
    {"16 horizontal blinds", {16}, {0, 0, 0, 0}, {0, 0, 0}},
    {"17 side relief", {17}, {0, 0, 0, 0}, {0, 0, 0}},
    {"no effect ids: round trip", {0, kEffectIdCount + 1, -3}, {0, 0, 0, 0}, {0, 0, 0}},
    {"invert, vertical mirror", {5, 14}, {0, 0, 0, 0}, {0, 0, 0}},
    {"gray, mirror", {1, 13}, {0, 0, 0, 0}, {0, 0, 0}},
    {"oil, carve, blinds", {2, 7, 16}, {0, 0, 0, 0}, {0, 0, 0}},
    {"old film, shade, mosaic", {8, 10, 12}, {0, 0, 0, 0}, {0, 0, 0}},
    {"snow, fog, side relief", {9, 11, 17}, {0, 0, 0, 0}, {0, 0, 0}},
    {"line drawing, emboss in area", {3, 6}, {21, 11, 101, 61}, {0, 0, 0}},
    {"mirrors, blinds in area", {13, 14, 15}, {40, 30, 97, 50}, {0, 0, 0}},
    {"all 17 at the corner",
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17},
     {100, 60, 77, 41},
     {0, 0, 0}},
    {"colour then wood carving", {4}, {0, 0, 0, 0}, {-25, 40, 60}},
};

constexpr size_t kCaseCount = std::size(kCases);

// The checksums of every case, at kOddWidth x kOddHeight and at kEvenWidth x
// kEvenHeight, as one converter gives them: libswscale's conversions differ
// in their last bits between its major versions and between architectures
// (each has converters of its own), and the effects' bytes follow from the
// working picture they get. Every set was printed by this test from the code
// when the plain-reference tests of the effects and the engine
// (effects_tests, engine_tests, checkasm_tests) passed on that platform.
//
// A platform without a set fails here and says so. To add the set of a new
// libswscale or architecture, run the plain-reference tests there, then
//   SPECIALEFFECT_GOLDEN_PRINT=1 build/release/tests/effects/golden_tests
// which prints the set in the form below. A new set is a reviewed change: the
// commit says on which platform and FFmpeg it was printed. Never change a row
// of an existing set to make the test pass: a differing row there is a change
// of output, which is what this table exists to catch.
struct GoldenSet {
    int swscale_major;
    const char *arch;
    const char *md5[kCaseCount][2]; // odd size, even size
};

const GoldenSet kSets[] = {
    {6, // Debian 12: FFmpeg 5.1
     "x86-64",
     {
         {"94cb0017c48dc88c47a5e653a85e765e", "a2ab02aade68578daa7b5b38f96e583e"}, // colour only
         {"86518449872f6391c34c97f8c2bf3521", "61be48af7c9eb8e3c9a47ba25beb1364"}, // 1 gray
         {"ef4ff0c7f8467522b67f9027ae5baf94", "2442eb6ab369517005de3908dfcfbbc1"}, // 2 oil painting
         {"6489e53564c49230b63f6ffb0179d02f", "e7fd59a52e518bd8f3f6a8738f4c4f5d"}, // 3 line drawing
         {"9506613190ef821e85a7689c78bdb625", "8538cc855bb9653a122fb63e62e288f9"}, // 4 wood carving
         {"b8b18b6a7cf68cbcbb7fb5e6a12f416e", "0b19caf3ee675fa422d9ae84bca1a056"}, // 5 invert
         {"384166808002908e9e4ac7772e7082d0", "5a6cea8f1df77fc848ea119099faaa4f"}, // 6 embossment
         {"f75b9b67401ed39a021103d0cab04a7a", "8655d33148e164d9d46af25533cc800c"}, // 7 carve
         {"547f05de2fe0f4777c397522a1eaa788", "6f0f1efc20b7173da45a6e3bd214c5b7"}, // 8 old film
         {"4cc82681ae56baed676eb89c4b96d3b5", "b034861dc7865c8cd65ab37f70e22c0c"}, // 9 snow
         {"a44ba516fc949f9aacdbb1c0abbd86b3", "f07998a7fb72a4e4cb8cea4e8b2ca506"}, // 10 shade
         {"ad41a2ed58fd6e2db16a0fc887882dc6", "753f047b809973399798fd399edf1d08"}, // 11 fog
         {"76596ac13487c1c5d7562a37c9d174c9", "ac7312e37d4edff7e2ae00adf06eca85"}, // 12 mosaic
         {"24e0ae8d48e2ece1b8d6afaeb33b947a",
          "b193a6fc44331db99141779e755a1e2a"}, // 13 horizontal mirror
         {"667f113d3343278150056e7ebe5a3a2d",
          "e78a4e8c99a0ff7ceffcda52f3ec1810"}, // 14 vertical mirror
         {"d6e5aadbef5914a71c6a81ba0647c5f9",
          "7669b2a996eb5c792390e3e25fef73b4"}, // 15 vertical blinds
         {"86d255a32b08ab454f1812eb5ed3f5c4",
          "92421664eeb80d388df7ba29a8073b0c"}, // 16 horizontal blinds
         {"19a9d8eccb21f747ef9cb608686e2efa", "a37d5f958b6ea92a6ff3d2407f9e2f44"}, // 17 side relief
         {"6114960867ae91d767feab8eceaf5a13",
          "01abb10b6448595ef833768c49f8e456"}, // no effect ids: round trip
         {"2773d824032f41166cb833c25297f1bd",
          "af17e30dcf31a386da6efc0abbb5737e"}, // invert, vertical mirror
         {"74e42948a64b16e78b8380d1db5ffeb8", "7a2a91fd3c91481929d0dfb194a0b3c9"}, // gray, mirror
         {"e58a7c14b41e44735486d9f2ff592b10",
          "6faac98d2f0e9a7ca2bed031874dc5a4"}, // oil, carve, blinds
         {"c2367a6b902af8a0fb9d0dc701350532",
          "c480fbeba60e563c37ed2d130b514528"}, // old film, shade, mosaic
         {"f5ece99a8b4b0d18ddc6b2751a0820c0",
          "f1ed0b10135ba5dc9b88afe9b8971e5d"}, // snow, fog, side relief
         {"b8929639b1e315bbd0ec71789067e99e",
          "e97ed24b74ac2a3de5930d448cd1a6e1"}, // line drawing, emboss in area
         {"2ea22db29ecd436240c5a2b6ad6081ea",
          "03954fcff924c63ef2d6fc6ccf3e0064"}, // mirrors, blinds in area
         {"c0e422fdd9fcb85ba901125bd43826e6",
          "4f0939c7fdb53e1a90d811e298c11207"}, // all 17 at the corner
         {"178dd61cf8babd4dfc385b1ae20e1184",
          "b5e35eea4885a4d6b081362872c1bd5f"}, // colour then wood carving
     }},
};

#if defined(__x86_64__)
constexpr const char *kArch = "x86-64";
#elif defined(__aarch64__)
constexpr const char *kArch = "aarch64";
#else
constexpr const char *kArch = "other";
#endif

int SwscaleMajor() { return static_cast<int>(swscale_version() >> 16); }

const GoldenSet *SetOfThisConverter()
{
    for (const GoldenSet &set : kSets)
        if (set.swscale_major == SwscaleMajor() && std::strcmp(set.arch, kArch) == 0)
            return &set;
    return nullptr;
}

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

// Prints this platform's set in the form of kSets.
void PrintSet(const std::vector<std::string> &odd, const std::vector<std::string> &even)
{
    const unsigned version = swscale_version();
    std::printf("    {%u, // libswscale %u.%u.%u\n     \"%s\",\n     {\n", version >> 16,
                version >> 16, (version >> 8) & 0xff, version & 0xff, kArch);
    for (size_t i = 0; i < kCaseCount; i++)
        std::printf("         {\"%s\", \"%s\"}, // %s\n", odd[i].c_str(), even[i].c_str(),
                    kCases[i].name);
    std::printf("     }},\n");
}

TEST(GoldenChecksums, EveryEffectAndChainGivesItsReferenceBytes)
{
    std::vector<std::string> odd, even;
    for (const GoldenCase &c : kCases) {
        odd.push_back(RunCase(c, kOddWidth, kOddHeight));
        even.push_back(RunCase(c, kEvenWidth, kEvenHeight));
    }
    if (std::getenv("SPECIALEFFECT_GOLDEN_PRINT"))
        PrintSet(odd, even);
    const GoldenSet *set = SetOfThisConverter();
    ASSERT_NE(set, nullptr) << "no checksum set for libswscale " << SwscaleMajor() << " on "
                            << kArch
                            << ": see the comment above kSets in tests/effects/golden_test.cpp; "
                               "SPECIALEFFECT_GOLDEN_PRINT=1 build/release/tests/effects/"
                               "golden_tests prints this platform's set";
    for (size_t i = 0; i < kCaseCount; i++) {
        EXPECT_EQ(odd[i], set->md5[i][0])
            << kCases[i].name << ", " << kOddWidth << "x" << kOddHeight;
        EXPECT_EQ(even[i], set->md5[i][1])
            << kCases[i].name << ", " << kEvenWidth << "x" << kEvenHeight;
    }
}

// In every set the cases differ from each other: a table whose rows all gave
// the same checksum (say, an effect that changes nothing) would prove little.
TEST(GoldenChecksums, RowsAreDistinct)
{
    for (const GoldenSet &set : kSets)
        for (size_t i = 0; i < kCaseCount; i++)
            for (size_t j = i + 1; j < kCaseCount; j++)
                for (int size = 0; size < 2; size++)
                    EXPECT_STRNE(set.md5[i][size], set.md5[j][size])
                        << "libswscale " << set.swscale_major << " " << set.arch << ": "
                        << kCases[i].name << " / " << kCases[j].name;
}

} // namespace
