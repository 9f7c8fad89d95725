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
#include <libavutil/cpu.h>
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
// Which processors a set is for: on x86-64, libswscale from version 8 on
// converts with other bytes when the processor has no SSSE3.
enum class Cpu { kAny, kSsse3, kNoSsse3 };

struct GoldenSet {
    int swscale_major;
    const char *arch;
    Cpu cpu;
    const char *md5[kCaseCount][2]; // odd size, even size
};

const GoldenSet kSets[] = {
    {6, // Debian 12: libswscale 6.7.100 (FFmpeg 5.1)
     "x86-64",
     Cpu::kAny,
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
    {6, // Debian 12 arm64: libswscale 6.7.100 (FFmpeg 5.1)
     "aarch64",
     Cpu::kAny,
     {
         {"94cb0017c48dc88c47a5e653a85e765e", "a2ab02aade68578daa7b5b38f96e583e"}, // colour only
         {"86518449872f6391c34c97f8c2bf3521", "b2e9e44e6c6d42ecde6be60bddce4e08"}, // 1 gray
         {"5461e310037b05ad20e3c1b7020ffe08", "e21f2e482c771fa10443ee380e8ed647"}, // 2 oil painting
         {"5e390fecc9050087b1512922c85b393c", "ca96ddd1905d3d024cb9dd4279603861"}, // 3 line drawing
         {"9506613190ef821e85a7689c78bdb625", "36371418ec8aff01806f57c7a9823332"}, // 4 wood carving
         {"cb75cae1bcf5eb60f9c0926b46e918d6", "7be95d361eaacdabe5ac683904c13fe6"}, // 5 invert
         {"6c761ff8c7a8139d54d2bfd1d3511689", "bb9ce1746e4eb38b235e9204410e2b4f"}, // 6 embossment
         {"bd56325b54c53a137e8e34e2a928e0b3", "f6ecf5b120d1e4dca22f66868a1560b1"}, // 7 carve
         {"eb9969f689d08a6dd2e83556fffc4dc1", "018cfa4d3895fc3922b117464eb91423"}, // 8 old film
         {"f3599f72ef9ad0357fa6e04749e139fb", "fd6390391d58a9967a3c088892d95cd5"}, // 9 snow
         {"6d7a964d975d32321dfa393f16ebce72", "95b21b7ad9fc7100a5e87acf3f640829"}, // 10 shade
         {"78299a49a4a973392ddc5da7f4a993b0", "3d79a7869b4fd4e2eecde1a23e5c340b"}, // 11 fog
         {"0c79f2ca3aeeb3cf7644a4deae71c921", "6492df29793e577a82c7b1b22e2ab788"}, // 12 mosaic
         {"c4f1ee0218d4198a7bc8e41e750a5c07",
          "e5809e4b0f6755db44ca9688cebaf50a"}, // 13 horizontal mirror
         {"066aa9f71941716ac615f0c1fc552521",
          "3cf3e290194554d74654366902d3668b"}, // 14 vertical mirror
         {"6f91d0b7c3b374ca6c3431ff85dde4a1",
          "641f8d9e3bd8ebbbc6100a8b926d9fd6"}, // 15 vertical blinds
         {"c57b8cc8f7148f1a61ef1d25f298a0fd",
          "02d1f8414dba58b8d5965de8fcedccd6"}, // 16 horizontal blinds
         {"2d16570053bd912beb07d97b1b6f0b09", "2420833bdb0d82be4fe380525d6ac890"}, // 17 side relief
         {"78e360d628cec20b668c4310315f018e",
          "4f92051fdda4c650ddaf3bd926471404"}, // no effect ids: round trip
         {"3c24ce3d9f25397886f037c693472cea",
          "36356701e4b42d63bd6f3e4d0aadd092"}, // invert, vertical mirror
         {"74e42948a64b16e78b8380d1db5ffeb8", "999f937934e1410c328127cdab8f82e1"}, // gray, mirror
         {"7d05b7ee90ff7097802cdda84e2662eb",
          "b20bbfa0c645ccb22e1865f89238bdaf"}, // oil, carve, blinds
         {"243c9953d2d516e7563c82f6e0e328ff",
          "0b952367a03cd6555516a11fd45f9515"}, // old film, shade, mosaic
         {"c3f0a357816670be46686e1c83fcea59",
          "a77b766bb9a3820d854fe4661db9ac3e"}, // snow, fog, side relief
         {"5e3f5161beca2143522284a8c0e28e8d",
          "b5d80273a9ff798c350cc7e556afefc9"}, // line drawing, emboss in area
         {"881c77f1815e1014fd853380c67a981f",
          "dc19d90ec76e953bbda212f5efbee138"}, // mirrors, blinds in area
         {"6f7ea4dea6b3ac444c4a5a1ba41eb57d",
          "9cd32cf59b94e92cadef53ec2c7d2271"}, // all 17 at the corner
         {"178dd61cf8babd4dfc385b1ae20e1184",
          "9d574b5efa3541569d6e6fe90435f39a"}, // colour then wood carving
     }},
    {8, // Debian 13: libswscale 8.3.100 (FFmpeg 7.1)
     "x86-64",
     Cpu::kSsse3,
     {
         {"94cb0017c48dc88c47a5e653a85e765e", "a2ab02aade68578daa7b5b38f96e583e"}, // colour only
         {"86518449872f6391c34c97f8c2bf3521", "61be48af7c9eb8e3c9a47ba25beb1364"}, // 1 gray
         {"ef4ff0c7f8467522b67f9027ae5baf94", "5828c94e9059320cacb19fb522ffb0dd"}, // 2 oil painting
         {"6489e53564c49230b63f6ffb0179d02f", "e43eeed31502c67e88d48297d696ce2e"}, // 3 line drawing
         {"9506613190ef821e85a7689c78bdb625", "6e9f954c1b28d41ca4e9f44fabf490b8"}, // 4 wood carving
         {"b8b18b6a7cf68cbcbb7fb5e6a12f416e", "7d03fab09f58ca27560874eae9549587"}, // 5 invert
         {"384166808002908e9e4ac7772e7082d0", "920aec0bf6d182dfc13e56730230d9f4"}, // 6 embossment
         {"f75b9b67401ed39a021103d0cab04a7a", "002d8aef03b5fee9147bd1f45eab47db"}, // 7 carve
         {"547f05de2fe0f4777c397522a1eaa788", "9eac0c1ffc4c9a18497800702e135e25"}, // 8 old film
         {"4cc82681ae56baed676eb89c4b96d3b5", "e86c0f0a011e8add9f7ba8345d975866"}, // 9 snow
         {"a44ba516fc949f9aacdbb1c0abbd86b3", "3ddde1ee588a49b8122bdafd5d7fc94b"}, // 10 shade
         {"ad41a2ed58fd6e2db16a0fc887882dc6", "21ec15fe85eea2b4c4ccc813c316ed72"}, // 11 fog
         {"76596ac13487c1c5d7562a37c9d174c9", "fa76cd91f10a886a80f8bea941948a0f"}, // 12 mosaic
         {"24e0ae8d48e2ece1b8d6afaeb33b947a",
          "02d882cb5bfa01c6471c66c58030a364"}, // 13 horizontal mirror
         {"667f113d3343278150056e7ebe5a3a2d",
          "0e46d3e284030506f277fcb7826af6cb"}, // 14 vertical mirror
         {"d6e5aadbef5914a71c6a81ba0647c5f9",
          "0d7575c055bd4d1b88c056c4082343ac"}, // 15 vertical blinds
         {"86d255a32b08ab454f1812eb5ed3f5c4",
          "fa259bdc965da68ae4445c0ce555e4be"}, // 16 horizontal blinds
         {"19a9d8eccb21f747ef9cb608686e2efa", "f99c916772a36a52e1dd1859eb187bc0"}, // 17 side relief
         {"6114960867ae91d767feab8eceaf5a13",
          "954fa4d140959bb7364287ac1a0b9f7e"}, // no effect ids: round trip
         {"2773d824032f41166cb833c25297f1bd",
          "6f517d3bf1b17a6ec1dfde1a47d21a0b"}, // invert, vertical mirror
         {"74e42948a64b16e78b8380d1db5ffeb8", "7a2a91fd3c91481929d0dfb194a0b3c9"}, // gray, mirror
         {"e58a7c14b41e44735486d9f2ff592b10",
          "1d4699ca7b11f2a509f4a614dacba7cd"}, // oil, carve, blinds
         {"c2367a6b902af8a0fb9d0dc701350532",
          "0a5fc0d9c8ee7110be075dbebeb9fab1"}, // old film, shade, mosaic
         {"f5ece99a8b4b0d18ddc6b2751a0820c0",
          "0c13dd4c7dd9ffea52661b1c0ca5730c"}, // snow, fog, side relief
         {"b8929639b1e315bbd0ec71789067e99e",
          "3a763c5955797222cda1c827c81be412"}, // line drawing, emboss in area
         {"2ea22db29ecd436240c5a2b6ad6081ea",
          "02ffceeecb53177194c2d4c7cfe133e0"}, // mirrors, blinds in area
         {"c0e422fdd9fcb85ba901125bd43826e6",
          "2841df4537cee24e9d495b173a812586"}, // all 17 at the corner
         {"178dd61cf8babd4dfc385b1ae20e1184",
          "48506cebbe91843a580e351cdf7d2b44"}, // colour then wood carving
     }},
    {8, // Debian 13 under qemu-x86_64 -cpu qemu64
     "x86-64",
     Cpu::kNoSsse3,
     {
         {"94cb0017c48dc88c47a5e653a85e765e", "a2ab02aade68578daa7b5b38f96e583e"}, // colour only
         {"86518449872f6391c34c97f8c2bf3521", "4bd99f652f029ffd43cfabfa90e9d76e"}, // 1 gray
         {"ef4ff0c7f8467522b67f9027ae5baf94", "2b23b4f8348449dab2ea685d1cc66bc7"}, // 2 oil painting
         {"6489e53564c49230b63f6ffb0179d02f", "f592935e7aa76de6fb7924942bcfc5b8"}, // 3 line drawing
         {"9506613190ef821e85a7689c78bdb625", "6768f6e0f0b0e57e6da2070988c093cf"}, // 4 wood carving
         {"b8b18b6a7cf68cbcbb7fb5e6a12f416e", "644e7853fcdae50047a828aab8afe2b6"}, // 5 invert
         {"384166808002908e9e4ac7772e7082d0", "2a9c699d7b82e0e3c9fd97842ceae6b0"}, // 6 embossment
         {"f75b9b67401ed39a021103d0cab04a7a", "b91c6f07d9b6d3d410cadbc4f2c02e29"}, // 7 carve
         {"547f05de2fe0f4777c397522a1eaa788", "db91946929d23dec7d844efa8565baff"}, // 8 old film
         {"4cc82681ae56baed676eb89c4b96d3b5", "fd608ab7187d9542c10a1b0234a30c57"}, // 9 snow
         {"a44ba516fc949f9aacdbb1c0abbd86b3", "473b35d868f595c1823eabf984ea58c4"}, // 10 shade
         {"ad41a2ed58fd6e2db16a0fc887882dc6", "c4dda9d2ecb7a4e40d7758d70e113b2b"}, // 11 fog
         {"76596ac13487c1c5d7562a37c9d174c9", "b1030bfe92ce3c176ce0bc847173bb3b"}, // 12 mosaic
         {"24e0ae8d48e2ece1b8d6afaeb33b947a",
          "224080a272b43f32cff21dbee3df9524"}, // 13 horizontal mirror
         {"667f113d3343278150056e7ebe5a3a2d",
          "c878d81a35f532a572b4d3bf992b4e81"}, // 14 vertical mirror
         {"d6e5aadbef5914a71c6a81ba0647c5f9",
          "1d09212de10005801d72a9fe7cc7f648"}, // 15 vertical blinds
         {"86d255a32b08ab454f1812eb5ed3f5c4",
          "304af4c8a0e60dc7e5c35fe0c0878ca6"}, // 16 horizontal blinds
         {"19a9d8eccb21f747ef9cb608686e2efa", "ae53e8f68ba5bb21dc3c8b37e1d1f828"}, // 17 side relief
         {"6114960867ae91d767feab8eceaf5a13",
          "7877c5f4d1f64be205d15a3daa8e612c"}, // no effect ids: round trip
         {"2773d824032f41166cb833c25297f1bd",
          "73de39823e18a3e70259dcaa1dce0982"}, // invert, vertical mirror
         {"74e42948a64b16e78b8380d1db5ffeb8", "8a38c57e93044f2324d4c65a887e2076"}, // gray, mirror
         {"e58a7c14b41e44735486d9f2ff592b10",
          "2544d41afd70e2af877f4a87280de86d"}, // oil, carve, blinds
         {"c2367a6b902af8a0fb9d0dc701350532",
          "e663d713d8c69cc97edda952714e28d0"}, // old film, shade, mosaic
         {"f5ece99a8b4b0d18ddc6b2751a0820c0",
          "634cf0b357f37b5c0dfb78f325b4f9f9"}, // snow, fog, side relief
         {"b8929639b1e315bbd0ec71789067e99e",
          "a65dd914e8adab57a0aef410cfc6f4c6"}, // line drawing, emboss in area
         {"2ea22db29ecd436240c5a2b6ad6081ea",
          "5e9aef12ebf6f9d72b0708467b2a8c4f"}, // mirrors, blinds in area
         {"c0e422fdd9fcb85ba901125bd43826e6",
          "d516011c08c5c9cc10812bc83194744e"}, // all 17 at the corner
         {"178dd61cf8babd4dfc385b1ae20e1184",
          "6feb545245f7b444481eb85222c87a98"}, // colour then wood carving
     }},
    {10, // Debian testing: libswscale 10.1.102 (FFmpeg 9.0)
     "x86-64",
     Cpu::kSsse3,
     {
         {"94cb0017c48dc88c47a5e653a85e765e", "a2ab02aade68578daa7b5b38f96e583e"}, // colour only
         {"86518449872f6391c34c97f8c2bf3521", "61be48af7c9eb8e3c9a47ba25beb1364"}, // 1 gray
         {"95a452b50a23424ef70821afa9b89868", "5828c94e9059320cacb19fb522ffb0dd"}, // 2 oil painting
         {"6b12623a71f717f3ec417e09fb5d69c7", "e43eeed31502c67e88d48297d696ce2e"}, // 3 line drawing
         {"9506613190ef821e85a7689c78bdb625", "6e9f954c1b28d41ca4e9f44fabf490b8"}, // 4 wood carving
         {"6356aa326baaad8259a5ada368b12bd9", "7d03fab09f58ca27560874eae9549587"}, // 5 invert
         {"8e7acf9861d4a77010190dd86b0513cc", "920aec0bf6d182dfc13e56730230d9f4"}, // 6 embossment
         {"096af3a926192c13b4e52037714dd4c9", "002d8aef03b5fee9147bd1f45eab47db"}, // 7 carve
         {"df7257865103e662e21da248454b7c72", "9eac0c1ffc4c9a18497800702e135e25"}, // 8 old film
         {"d6f68f42d4d342629952c790cdc6c313", "e86c0f0a011e8add9f7ba8345d975866"}, // 9 snow
         {"e5e21727b2ebf2dc6289bb611c331c9d", "3ddde1ee588a49b8122bdafd5d7fc94b"}, // 10 shade
         {"5f9c9d3ea8e84de799ff7f569bdd04a1", "21ec15fe85eea2b4c4ccc813c316ed72"}, // 11 fog
         {"de97287e209c5d60b07cbcedba270582", "fa76cd91f10a886a80f8bea941948a0f"}, // 12 mosaic
         {"dc9f290186499676fee6eaebd66a5361",
          "02d882cb5bfa01c6471c66c58030a364"}, // 13 horizontal mirror
         {"d5d8d98763862ea4d41e8fb992fbed02",
          "0e46d3e284030506f277fcb7826af6cb"}, // 14 vertical mirror
         {"beee3a02472f066c27835c4909bf51cd",
          "0d7575c055bd4d1b88c056c4082343ac"}, // 15 vertical blinds
         {"62dde90bfcd6e8e8433983a7e85d7f1b",
          "fa259bdc965da68ae4445c0ce555e4be"}, // 16 horizontal blinds
         {"1355996c28976d102a693a7f1c8163ef", "f99c916772a36a52e1dd1859eb187bc0"}, // 17 side relief
         {"87a58f240be02c2d37f9eb2395a8248f",
          "954fa4d140959bb7364287ac1a0b9f7e"}, // no effect ids: round trip
         {"751dcc5277c5bb80acbbca47e065df25",
          "6f517d3bf1b17a6ec1dfde1a47d21a0b"}, // invert, vertical mirror
         {"74e42948a64b16e78b8380d1db5ffeb8", "7a2a91fd3c91481929d0dfb194a0b3c9"}, // gray, mirror
         {"7ddea641bfd9b8430575d6ec3a2683aa",
          "1d4699ca7b11f2a509f4a614dacba7cd"}, // oil, carve, blinds
         {"dade82769c5ed677fc14d9ffdd05d232",
          "0a5fc0d9c8ee7110be075dbebeb9fab1"}, // old film, shade, mosaic
         {"be6fa45ec0ba14174cd1c5d94fb2bfd1",
          "0c13dd4c7dd9ffea52661b1c0ca5730c"}, // snow, fog, side relief
         {"76ecdffbcb9707cfdcd4d36a3b922eda",
          "3a763c5955797222cda1c827c81be412"}, // line drawing, emboss in area
         {"fa6c38602d64182d11d5f358b4b21ace",
          "02ffceeecb53177194c2d4c7cfe133e0"}, // mirrors, blinds in area
         {"bc3db7f9e093aaa610f0c51bd221cae9",
          "2841df4537cee24e9d495b173a812586"}, // all 17 at the corner
         {"178dd61cf8babd4dfc385b1ae20e1184",
          "48506cebbe91843a580e351cdf7d2b44"}, // colour then wood carving
     }},
    {10, // Debian testing under qemu-x86_64 -cpu qemu64
     "x86-64",
     Cpu::kNoSsse3,
     {
         {"94cb0017c48dc88c47a5e653a85e765e", "a2ab02aade68578daa7b5b38f96e583e"}, // colour only
         {"86518449872f6391c34c97f8c2bf3521", "4bd99f652f029ffd43cfabfa90e9d76e"}, // 1 gray
         {"95a452b50a23424ef70821afa9b89868", "2b23b4f8348449dab2ea685d1cc66bc7"}, // 2 oil painting
         {"6b12623a71f717f3ec417e09fb5d69c7", "f592935e7aa76de6fb7924942bcfc5b8"}, // 3 line drawing
         {"9506613190ef821e85a7689c78bdb625", "6768f6e0f0b0e57e6da2070988c093cf"}, // 4 wood carving
         {"6356aa326baaad8259a5ada368b12bd9", "644e7853fcdae50047a828aab8afe2b6"}, // 5 invert
         {"8e7acf9861d4a77010190dd86b0513cc", "2a9c699d7b82e0e3c9fd97842ceae6b0"}, // 6 embossment
         {"096af3a926192c13b4e52037714dd4c9", "b91c6f07d9b6d3d410cadbc4f2c02e29"}, // 7 carve
         {"df7257865103e662e21da248454b7c72", "db91946929d23dec7d844efa8565baff"}, // 8 old film
         {"d6f68f42d4d342629952c790cdc6c313", "fd608ab7187d9542c10a1b0234a30c57"}, // 9 snow
         {"e5e21727b2ebf2dc6289bb611c331c9d", "473b35d868f595c1823eabf984ea58c4"}, // 10 shade
         {"5f9c9d3ea8e84de799ff7f569bdd04a1", "c4dda9d2ecb7a4e40d7758d70e113b2b"}, // 11 fog
         {"de97287e209c5d60b07cbcedba270582", "b1030bfe92ce3c176ce0bc847173bb3b"}, // 12 mosaic
         {"dc9f290186499676fee6eaebd66a5361",
          "224080a272b43f32cff21dbee3df9524"}, // 13 horizontal mirror
         {"d5d8d98763862ea4d41e8fb992fbed02",
          "c878d81a35f532a572b4d3bf992b4e81"}, // 14 vertical mirror
         {"beee3a02472f066c27835c4909bf51cd",
          "1d09212de10005801d72a9fe7cc7f648"}, // 15 vertical blinds
         {"62dde90bfcd6e8e8433983a7e85d7f1b",
          "304af4c8a0e60dc7e5c35fe0c0878ca6"}, // 16 horizontal blinds
         {"1355996c28976d102a693a7f1c8163ef", "ae53e8f68ba5bb21dc3c8b37e1d1f828"}, // 17 side relief
         {"87a58f240be02c2d37f9eb2395a8248f",
          "7877c5f4d1f64be205d15a3daa8e612c"}, // no effect ids: round trip
         {"751dcc5277c5bb80acbbca47e065df25",
          "73de39823e18a3e70259dcaa1dce0982"}, // invert, vertical mirror
         {"74e42948a64b16e78b8380d1db5ffeb8", "8a38c57e93044f2324d4c65a887e2076"}, // gray, mirror
         {"7ddea641bfd9b8430575d6ec3a2683aa",
          "2544d41afd70e2af877f4a87280de86d"}, // oil, carve, blinds
         {"dade82769c5ed677fc14d9ffdd05d232",
          "e663d713d8c69cc97edda952714e28d0"}, // old film, shade, mosaic
         {"be6fa45ec0ba14174cd1c5d94fb2bfd1",
          "634cf0b357f37b5c0dfb78f325b4f9f9"}, // snow, fog, side relief
         {"76ecdffbcb9707cfdcd4d36a3b922eda",
          "a65dd914e8adab57a0aef410cfc6f4c6"}, // line drawing, emboss in area
         {"fa6c38602d64182d11d5f358b4b21ace",
          "5e9aef12ebf6f9d72b0708467b2a8c4f"}, // mirrors, blinds in area
         {"bc3db7f9e093aaa610f0c51bd221cae9",
          "d516011c08c5c9cc10812bc83194744e"}, // all 17 at the corner
         {"178dd61cf8babd4dfc385b1ae20e1184",
          "6feb545245f7b444481eb85222c87a98"}, // colour then wood carving
     }},
};

#if defined(__x86_64__)
constexpr const char *kArch = "x86-64";
#elif defined(__aarch64__)
constexpr const char *kArch = "aarch64";
#else
constexpr const char *kArch = "other";
#endif

Cpu ThisCpu() { return (av_get_cpu_flags() & AV_CPU_FLAG_SSSE3) ? Cpu::kSsse3 : Cpu::kNoSsse3; }

const char *CpuName(Cpu cpu)
{
    return cpu == Cpu::kAny ? "kAny" : cpu == Cpu::kSsse3 ? "kSsse3" : "kNoSsse3";
}

int SwscaleMajor() { return static_cast<int>(swscale_version() >> 16); }

const GoldenSet *SetOfThisConverter()
{
    for (const GoldenSet &set : kSets)
        if (set.swscale_major == SwscaleMajor() && std::strcmp(set.arch, kArch) == 0 &&
            (set.cpu == Cpu::kAny || set.cpu == ThisCpu()))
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

// block >= 0 is handed to SetMosaicBlockSize first; -1 leaves the default.
std::string RunCase(const GoldenCase &c, int width, int height, int block = -1)
{
    YuvFrame frame(width, height);
    FillTestPattern(frame);
    CVideoEffect engine;
    qev_video_effect_t *ctx = engine.CreateVideoEffect(width, height);
    if (!ctx)
        return "no context";
    engine.SetEffectParameter(ctx, c.colour[0], c.colour[1], c.colour[2]);
    if (block >= 0 && engine.SetMosaicBlockSize(ctx, block) != 0) {
        engine.DestroyVideoEffect(ctx);
        return "block refused";
    }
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
    std::printf("    {%u, // libswscale %u.%u.%u\n     \"%s\",\n     Cpu::%s,\n     {\n",
                version >> 16, version >> 16, (version >> 8) & 0xff, version & 0xff, kArch,
                CpuName(ThisCpu()));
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
                            << kArch << " (" << CpuName(ThisCpu()) << ")"
                            << ": see the comment above kSets in tests/effects/golden_test.cpp; "
                               "SPECIALEFFECT_GOLDEN_PRINT=1 build/release/tests/effects/"
                               "golden_tests prints this platform's set";
    for (size_t i = 0; i < kCaseCount; i++) {
        // A row added to kCases without its checksums in this set.
        if (!set->md5[i][0] || !set->md5[i][1]) {
            ADD_FAILURE() << kCases[i].name << " has no checksums in the set of libswscale "
                          << set->swscale_major << " on " << set->arch
                          << ": SPECIALEFFECT_GOLDEN_PRINT=1 prints them";
            continue;
        }
        EXPECT_EQ(odd[i], set->md5[i][0])
            << kCases[i].name << ", " << kOddWidth << "x" << kOddHeight;
        EXPECT_EQ(even[i], set->md5[i][1])
            << kCases[i].name << ", " << kEvenWidth << "x" << kEvenHeight;
    }
}

// A block size of 0 is the mosaic's own rule: the same bytes on every row.
TEST(GoldenChecksums, BlockSizeZeroGivesTheSameBytes)
{
    const GoldenSet *set = SetOfThisConverter();
    ASSERT_NE(set, nullptr) << "no checksum set for this converter";
    for (size_t i = 0; i < kCaseCount; i++) {
        if (!set->md5[i][0] || !set->md5[i][1])
            continue; // EveryEffectAndChain names the row
        EXPECT_EQ(RunCase(kCases[i], kOddWidth, kOddHeight, 0), set->md5[i][0]) << kCases[i].name;
        EXPECT_EQ(RunCase(kCases[i], kEvenWidth, kEvenHeight, 0), set->md5[i][1]) << kCases[i].name;
    }
}

// Every effect id has a row of its own, the effect alone on the whole frame
// with neutral colours: a new effect's bytes are pinned like the others'.
TEST(GoldenChecksums, EveryEffectIdHasItsOwnRow)
{
    for (int id = 1; id <= kEffectIdCount; id++) {
        bool found = false;
        for (const GoldenCase &c : kCases)
            found = found || (c.ids == std::vector<int>{id} && c.area[2] == 0 && c.colour[0] == 0 &&
                              c.colour[1] == 0 && c.colour[2] == 0);
        EXPECT_TRUE(found) << "effect id " << id << " (" << EffectName(id)
                           << ") has no row of its own in kCases: add {\"" << id << " "
                           << EffectName(id) << "\", {" << id
                           << "}, {0, 0, 0, 0}, {0, 0, 0}} and its checksums to every set";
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
