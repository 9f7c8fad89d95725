// Neighbourhood effects against a memcpy of the same picture.
#include "effect_bench.h"

namespace {

EFFECT_BENCHMARK(LinedrawingEffect);
EFFECT_BENCHMARK(EmbossmentEffect);
EFFECT_BENCHMARK(CarveEffect);
EFFECT_BENCHMARK(SideGrandEffect);
EFFECT_BENCHMARK(SoftnessEffect);

bool RegisterAgainstMemcpy(const char *method, double target)
{
    const std::string name = std::string("BM_") + method + "/1920/1080";
    return RegisterRatio({name + " / memcpy", {name}, {"BM_MemcpyBgr/1920/1080"}, target});
}

// Softness works in place and each pixel waits for its left neighbour's new
// value: measured and reported only.
const bool registered =
    RegisterAgainstMemcpy("LinedrawingEffect", 6) && RegisterAgainstMemcpy("EmbossmentEffect", 6) &&
    RegisterAgainstMemcpy("CarveEffect", 6) && RegisterAgainstMemcpy("SideGrandEffect", 6) &&
    RegisterAgainstMemcpy("SoftnessEffect", 0);

} // namespace
