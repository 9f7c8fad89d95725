// Geometric and pattern effects on the whole working picture, against a memcpy
// of that picture.
#include "effect_bench.h"

namespace {

EFFECT_BENCHMARK(MosaicEffect);
EFFECT_BENCHMARK(HMirrorTransEffect);
EFFECT_BENCHMARK(VMirrorTransEffect);
EFFECT_BENCHMARK(VBlindEffect);
EFFECT_BENCHMARK(HBlindEffect);

// At 1920x1080 the mosaic and the blinds within twice the memcpy, the mirrors
// within four times; 1280x720 for information.
bool RegisterGeometricRatios()
{
    const struct {
        const char *method;
        double target;
    } kTargets[] = {
        {"MosaicEffect", 2.0}, {"HMirrorTransEffect", 4.0}, {"VMirrorTransEffect", 4.0},
        {"VBlindEffect", 2.0}, {"HBlindEffect", 2.0},
    };
    for (const auto &t : kTargets) {
        const std::string name = std::string("BM_") + t.method;
        RegisterRatio({name + " / memcpy, 1920x1080",
                       {name + "/1920/1080"},
                       {"BM_MemcpyBgr/1920/1080"},
                       t.target});
        RegisterRatio(
            {name + " / memcpy, 1280x720", {name + "/1280/720"}, {"BM_MemcpyBgr/1280/720"}, 0});
    }
    return true;
}
const bool registered = RegisterGeometricRatios();

} // namespace
