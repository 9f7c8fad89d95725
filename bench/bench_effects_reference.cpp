#include "effect_bench.h"

#include "in_place_pass.h"

namespace {

void BM_MemcpyBgr(benchmark::State &state)
{
    const size_t bytes = static_cast<size_t>(state.range(0)) * state.range(1) * 3;
    std::string src(bytes, 'x'), dst(bytes, 'y');
    for (auto _ : state) {
        std::memcpy(&dst[0], src.data(), bytes);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyBgr)->Args({1280, 720})->Args({1920, 1080});

// The floor of an in-place pass over the same picture (in_place_pass.h).
void BM_InPlaceBgr(benchmark::State &state)
{
    const size_t bytes = static_cast<size_t>(state.range(0)) * state.range(1) * 3;
    std::string picture(bytes, 'x');
    uint8_t key = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(key);
        InPlacePass(reinterpret_cast<uint8_t *>(&picture[0]), bytes, key);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_InPlaceBgr)->Args({1280, 720})->Args({1920, 1080});

const bool kFloorRatios[] = {
    RegisterRatio({"in-place pass / memcpy of the BGR picture, 1920x1080",
                   {"BM_InPlaceBgr/1920/1080"},
                   {"BM_MemcpyBgr/1920/1080"},
                   0}),
    RegisterRatio({"in-place pass / memcpy of the BGR picture, 1280x720",
                   {"BM_InPlaceBgr/1280/720"},
                   {"BM_MemcpyBgr/1280/720"},
                   0}),
};

// As many draws as a random effect makes: the count is the argument.
void BM_Rand(benchmark::State &state)
{
    const int64_t draws = state.range(0);
    for (auto _ : state) {
        unsigned sum = 0;
        for (int64_t i = 0; i < draws; i++)
            sum += static_cast<unsigned>(rand());
        benchmark::DoNotOptimize(sum);
    }
}
// Snow and fog draw once per pixel of the area; the oil painting four times per
// pixel of the area less its two-pixel frame.
BENCHMARK(BM_Rand)->Arg(1280 * 720)->Arg(1920 * 1080)->Arg(4 * 1276 * 716)->Arg(4 * 1916 * 1076);

} // namespace
