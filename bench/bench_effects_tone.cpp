// Tone effects on the whole working picture, against a memcpy of that picture.
#include "effect_bench.h"

namespace {

EFFECT_BENCHMARK(GrayEffect);
EFFECT_BENCHMARK(WoodcarvingEffect);
EFFECT_BENCHMARK(InvertEffect);
EFFECT_BENCHMARK(OldFilmEffect);
EFFECT_BENCHMARK(ShadeEffect);

// Each effect at 1920x1080 within twice the memcpy; 1280x720 for information.
bool RegisterToneRatios()
{
    for (const char *method :
         {"GrayEffect", "WoodcarvingEffect", "InvertEffect", "OldFilmEffect", "ShadeEffect"}) {
        const std::string name = std::string("BM_") + method;
        RegisterRatio({name + " / memcpy, 1920x1080",
                       {name + "/1920/1080"},
                       {"BM_MemcpyBgr/1920/1080"},
                       2.0});
        RegisterRatio(
            {name + " / memcpy, 1280x720", {name + "/1280/720"}, {"BM_MemcpyBgr/1280/720"}, 0});
    }
    return true;
}
const bool registered = RegisterToneRatios();

} // namespace
