// The random effects three ways, on the whole 1280x720 and 1920x1080 working
// picture: the module's methods (rand()'s numbers from the inline copy of
// the C library's generator), the same effects drawing from rand() itself as
// they did before the copy, and their confined forms on a BGRA frame drawing
// from the frei0r plugin's generator. The ratios: each method against its
// rand() form (the copy must make the oil painting at least 3 times faster,
// snow and fog 1.5 times), and the plugin's form against the method.
#include "effect_bench.h"

#include <ctime>
#include <vector>

#include "effect_area.h"

namespace {

const int kSizes[][2] = {{1280, 720}, {1920, 1080}};

enum class Effect { kOilPainting, kSnow, kFog };

template <class Random> void RunArea(Effect effect, const EffectView &v, Random &random)
{
    switch (effect) {
    case Effect::kOilPainting:
        OilPaintingArea(v, random);
        break;
    case Effect::kSnow:
        SnowArea(v, random);
        break;
    case Effect::kFog:
        FogArea(v, random);
        break;
    }
}

// The effect as it drew before: rand() for every value, the oil painting
// seeded with the time first.
void BM_RandForm(benchmark::State &state, Effect effect)
{
    BenchPicture picture(state);
    LibcRandom random;
    for (auto _ : state) {
        if (effect == Effect::kOilPainting)
            srand(static_cast<unsigned>(time(nullptr)));
        RunArea(effect, WorkingPictureView(picture.ctx()), random);
        benchmark::ClobberMemory();
    }
}

// The confined form on a BGRA frame of the size, one frame's seed per run.
void BM_PluginForm(benchmark::State &state, Effect effect)
{
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 4);
    uint32_t s = 12345;
    for (uint8_t &b : frame) {
        s = s * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(s >> 24);
    }
    const EffectView v = {frame.data(), static_cast<ptrdiff_t>(w) * 4, 4, w, h, 0, 0, w, h};
    FrameRandom random;
    double t = 0;
    for (auto _ : state) {
        random.Seed(FrameRandom::KeyOf(t, 0));
        RunArea(effect, v, random);
        t += 40;
        benchmark::ClobberMemory();
    }
}

struct Named {
    Effect effect;
    const char *method;
    double target; // the method against its rand() form
};

bool Register()
{
    const Named effects[] = {{Effect::kOilPainting, "Oil_PaintingEffect", 1.0 / 3},
                             {Effect::kSnow, "SnowEffect", 1.0 / 1.5},
                             {Effect::kFog, "FogEffect", 1.0 / 1.5}};
    for (const Named &e : effects) {
        const std::string rand_name = std::string("BM_") + e.method + "_rand";
        const std::string plugin_name = std::string("BM_") + e.method + "_plugin_bgra";
        for (const auto &size : kSizes) {
            const std::string dims = std::to_string(size[0]) + "/" + std::to_string(size[1]);
            RegisterRatio({std::string("BM_") + e.method + "/" + dims + " / its rand() form",
                           {std::string("BM_") + e.method + "/" + dims},
                           {rand_name + "/" + dims},
                           e.target});
            RegisterRatio({plugin_name + "/" + dims + " / BM_" + e.method,
                           {plugin_name + "/" + dims},
                           {std::string("BM_") + e.method + "/" + dims},
                           0});
        }
        benchmark::RegisterBenchmark(rand_name.c_str(), BM_RandForm, e.effect)
            ->Args({kSizes[0][0], kSizes[0][1]})
            ->Args({kSizes[1][0], kSizes[1][1]});
        benchmark::RegisterBenchmark(plugin_name.c_str(), BM_PluginForm, e.effect)
            ->Args({kSizes[0][0], kSizes[0][1]})
            ->Args({kSizes[1][0], kSizes[1][1]});
    }
    return true;
}
const bool registered = Register();

} // namespace
