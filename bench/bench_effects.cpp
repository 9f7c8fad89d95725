// Every effect of the registry on the whole working picture at 1280x720 and
// 1920x1080, as BM_<Method>/W/H, with its ratio to the reference of its family
// in the same run: a memcpy of the picture for the deterministic effects, as
// many bare rand() calls as it draws for the random ones.
#include "effect_bench.h"

#include <string>

#include "effect_registry.h"

namespace {

const int kSizes[][2] = {{1280, 720}, {1920, 1080}};

void BM_Effect(benchmark::State &state, const EffectInfo *effect)
{
    BenchPicture picture(state);
    CVideoEffect methods_only; // for RunEffect of a row without a method
    for (auto _ : state) {
        if (effect->method)
            picture.Run(effect->method);
        else
            RunEffect(methods_only, picture.ctx(), *effect);
        benchmark::ClobberMemory();
    }
}

// The target of an effect at 1920x1080 (0: reported only): its row's, or
// its family's.
double TargetOf(const EffectInfo &e)
{
    if (e.bench.ratio != BenchTarget::kFamily)
        return e.bench.ratio;
    switch (e.family) {
    case EffectFamily::kTone:
        return family_target::kTone;
    case EffectFamily::kGeometric:
        return family_target::kGeometric;
    case EffectFamily::kNeighbourhood:
        return family_target::kNeighbourhood;
    case EffectFamily::kRandom:
        return family_target::kRandom;
    }
    return 0;
}

// What the run prints under an effect's missed target.
std::string IfMissed(const EffectInfo &e)
{
    std::string text = std::string(e.method_name) + " missed its target: ";
    if (e.rule)
        text += "its kernels are the plain ones made from its pixel rule; write vector "
                "kernels in videoeffect_tone_x86.cpp (as for gray) and set them in "
                "InitToneDspX86, ";
    else
        text += "make its row loop a kernel of its family's table with vector versions "
                "(CONTRIBUTING.md, \"Fast paths\"), ";
    text += "or give its registry row (effect_registry.h) a target of its own with the reason";
    if (e.bench.why)
        text += std::string(" (now: ") + e.bench.why + ")";
    return text;
}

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
        benchmark::RegisterBenchmark(name.c_str(), BM_Effect, &e)
            ->Args({kSizes[0][0], kSizes[0][1]})
            ->Args({kSizes[1][0], kSizes[1][1]});
        const double target = TargetOf(e);
        for (const auto &size : kSizes) {
            const int w = size[0], h = size[1];
            const std::string dims = std::to_string(w) + "/" + std::to_string(h);
            const double t = w == 1920 ? target : 0; // 1280x720 for information
            if (e.family == EffectFamily::kRandom)
                RegisterRatio({name + "/" + dims + " / as many rand() calls",
                               {name + "/" + dims},
                               {"BM_Rand/" + std::to_string(Draws(e.method_name, w, h))},
                               t,
                               {},
                               IfMissed(e)});
            else
                RegisterRatio({name + "/" + dims + " / memcpy",
                               {name + "/" + dims},
                               {"BM_MemcpyBgr/" + dims},
                               t,
                               {"BM_InPlaceBgr/" + dims},
                               IfMissed(e)});
        }
    }
    return true;
}
const bool registered = RegisterEffects();

} // namespace
