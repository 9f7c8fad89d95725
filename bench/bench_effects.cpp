// Every effect of the registry on the whole working picture at 1280x720 and
// 1920x1080, as BM_<Method>/W/H, with its ratio to the reference of its family
// in the same run: a memcpy of the picture for the deterministic effects, as
// many bare rand() calls as it draws for the random ones.
#include "effect_bench.h"

#include <map>

#include "effect_registry.h"

namespace {

const int kSizes[][2] = {{1280, 720}, {1920, 1080}};

void BM_Effect(benchmark::State &state, CVideoEffect::EffectMethod method)
{
    BenchPicture picture(state);
    for (auto _ : state) {
        picture.Run(method);
        benchmark::ClobberMemory();
    }
}

// The target of each family at 1920x1080 (0: reported only), and the effects
// that differ from their family's.
double FamilyTarget(EffectFamily family)
{
    switch (family) {
    case EffectFamily::kTone:
    case EffectFamily::kGeometric:
        return 2.0;
    case EffectFamily::kNeighbourhood:
        return 6.0;
    case EffectFamily::kRandom:
        return 1.15;
    }
    return 0;
}

const std::map<std::string, double> kTargetExceptions = {
    {"HMirrorTransEffect", 4.0},
    {"VMirrorTransEffect", 4.0},
    // In place, each pixel waits for its left neighbour's new value.
    {"SoftnessEffect", 0},
};

// Draws a random effect makes on a whole W x H picture: one per pixel, or four
// per pixel less the two-pixel frame for the oil painting.
int64_t Draws(const std::string &method, int w, int h)
{
    if (method == "Oil_PaintingEffect")
        return 4LL * (w - 4) * (h - 4);
    return static_cast<int64_t>(w) * h;
}

bool RegisterEffects()
{
    for (const EffectInfo &e : kEffectRegistry) {
        const std::string name = std::string("BM_") + e.method_name;
        benchmark::RegisterBenchmark(name.c_str(), BM_Effect, e.method)
            ->Args({kSizes[0][0], kSizes[0][1]})
            ->Args({kSizes[1][0], kSizes[1][1]});
        const auto exception = kTargetExceptions.find(e.method_name);
        const double target =
            exception != kTargetExceptions.end() ? exception->second : FamilyTarget(e.family);
        for (const auto &size : kSizes) {
            const int w = size[0], h = size[1];
            const std::string dims = std::to_string(w) + "/" + std::to_string(h);
            const double t = w == 1920 ? target : 0; // 1280x720 for information
            if (e.family == EffectFamily::kRandom)
                RegisterRatio({name + "/" + dims + " / as many rand() calls",
                               {name + "/" + dims},
                               {"BM_Rand/" + std::to_string(Draws(e.method_name, w, h))},
                               t});
            else
                RegisterRatio({name + "/" + dims + " / memcpy",
                               {name + "/" + dims},
                               {"BM_MemcpyBgr/" + dims},
                               t,
                               {"BM_InPlaceBgr/" + dims}});
        }
    }
    return true;
}
const bool registered = RegisterEffects();

} // namespace
