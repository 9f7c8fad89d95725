// Random effects against a loop of as many bare rand() calls as each makes.
#include "effect_bench.h"

namespace {

EFFECT_BENCHMARK(Oil_PaintingEffect);
EFFECT_BENCHMARK(SnowEffect);
EFFECT_BENCHMARK(FogEffect);

// The whole picture is the area: snow and fog draw once per pixel, the oil
// painting four times per pixel less the two-pixel frame.
const bool registered = RegisterRatio({"BM_Oil_PaintingEffect/1920/1080 / rand() x 4*(W-4)*(H-4)",
                                       {"BM_Oil_PaintingEffect/1920/1080"},
                                       {"BM_Rand/" + std::to_string(4 * 1916 * 1076)},
                                       1.15}) &&
                        RegisterRatio({"BM_SnowEffect/1920/1080 / rand() x W*H",
                                       {"BM_SnowEffect/1920/1080"},
                                       {"BM_Rand/" + std::to_string(1920 * 1080)},
                                       1.15}) &&
                        RegisterRatio({"BM_FogEffect/1920/1080 / rand() x W*H",
                                       {"BM_FogEffect/1920/1080"},
                                       {"BM_Rand/" + std::to_string(1920 * 1080)},
                                       1.15});

} // namespace
