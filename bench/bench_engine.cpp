// Engine core: the colour adjustment and the conversion round trip of
// ProcessFrame, against a memcpy of the same planes and the same two
// libswscale conversions made directly.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

extern "C" {
#include <libswscale/swscale.h>
}

#include "in_place_pass.h"
#include "ratios.h"
#include "test_pattern.h"
#include "videoeffect.h"

namespace {

// Takes the benchmark's two arguments as width and height, so Args({1280, 720}) gives the label
// "1280x720". A benchmark that calls this must be registered with both.
void SetSizeLabel(benchmark::State &state)
{
    state.SetLabel(std::to_string(state.range(0)) + "x" + std::to_string(state.range(1)));
}

void BM_MemcpyYuvFrame(benchmark::State &state)
{
    YuvFrame src(state.range(0), state.range(1)), dst(state.range(0), state.range(1));
    FillTestPattern(src);
    for (auto _ : state) {
        for (int i = 0; i < 3; i++)
            std::memcpy(dst.data(i), src.data(i), src.plane[i].size());
        // Nothing here reads dst, so this makes the compiler treat the copies as observed and
        // keeps it from dropping them.
        benchmark::ClobberMemory();
    }
    SetSizeLabel(state);
}

// The floor of the colour adjustment, which changes the planes in place.
void BM_InPlaceYuvFrame(benchmark::State &state)
{
    YuvFrame frame(state.range(0), state.range(1));
    FillTestPattern(frame);
    uint8_t key = 0;
    for (auto _ : state) {
        // Hides the value of key from the optimizer, which could otherwise treat it as a constant
        // zero and simplify the pass.
        benchmark::DoNotOptimize(key);
        for (int i = 0; i < 3; i++)
            InPlacePass(frame.data(i), frame.plane[i].size(), key);
        benchmark::ClobberMemory();
    }
    SetSizeLabel(state);
}

void BM_ConvertY(benchmark::State &state)
{
    YuvFrame frame(state.range(0), state.range(1));
    FillTestPattern(frame);
    CVideoEffect engine;
    for (auto _ : state) {
        // The pattern is filled in once, before the loop, and the planes change in place, so an
        // iteration starts from the output of the one before it.
        engine.ConvertY(frame.data(0), frame.width, frame.height, frame.linesize[0], 20, 140);
        benchmark::ClobberMemory();
    }
    SetSizeLabel(state);
}

void BM_ConvertUV(benchmark::State &state)
{
    YuvFrame frame(state.range(0), state.range(1));
    FillTestPattern(frame);
    CVideoEffect engine;
    for (auto _ : state) {
        // Chroma planes have half the width and height, 960x540 for a 1920x1080 frame. One line
        // size is passed for both, so planes 1 and 2 must share it.
        engine.ConvertUV(frame.data(1), frame.data(2), frame.width / 2, frame.height / 2,
                         frame.linesize[1], 140, 150);
        benchmark::ClobberMemory();
    }
    SetSizeLabel(state);
}

// ProcessFrame with the given colour values and effect list; band_rows -1
// keeps the context's own.
void RunProcessFrame(benchmark::State &state, int brightness, int contrast, int saturation,
                     const int *ids, int count, int band_rows = -1)
{
    YuvFrame frame(state.range(0), state.range(1));
    FillTestPattern(frame);
    CVideoEffect engine;
    // The context is made for this frame size and set up before the loop, so its creation and
    // settings stay out of the measured time. It has to be released with DestroyVideoEffect
    // afterwards.
    qev_video_effect_t *ctx = engine.CreateVideoEffect(frame.width, frame.height);
    engine.SetEffectParameter(ctx, brightness, contrast, saturation);
    engine.SetSpecialEffectArray(ctx, ids, count);
    // Zero counts as an override here and negative values do not: BM_ProcessFrameMirrorWhole
    // passes 0 to get the whole picture at once. It must be set before the first ProcessFrame to
    // hold for the entire run.
    if (band_rows >= 0)
        ctx->band_rows = band_rows;
    for (auto _ : state) {
        engine.ProcessFrame(ctx, frame.data(0), frame.data(1), frame.data(2), frame.linesize[0],
                            frame.linesize[1], 0);
        benchmark::ClobberMemory();
    }
    engine.DestroyVideoEffect(ctx);
    SetSizeLabel(state);
}

// Zero colour values and an empty list, which leaves the call's own cost. Its ratio has target 0,
// so it is reported without a verdict.
void BM_ProcessFrameNeutral(benchmark::State &state)
{
    RunProcessFrame(state, 0, 0, 0, nullptr, 0);
}

void BM_ProcessFrameColourOnly(benchmark::State &state)
{
    RunProcessFrame(state, 20, 40, 50, nullptr, 0);
}

void BM_ProcessFrameRoundTrip(benchmark::State &state)
{
    const int ids[] = {0};
    // Colour values stay at zero, so the difference from the neutral run is the one-entry effect
    // list.
    RunProcessFrame(state, 0, 0, 0, ids, 1);
}

// The horizontal mirror, whose rows form lets the frame go through the working
// picture a band of rows at a time, and the same with the whole picture at once.
void BM_ProcessFrameMirror(benchmark::State &state)
{
    const int ids[] = {13};
    RunProcessFrame(state, 0, 0, 0, ids, 1);
}

void BM_ProcessFrameMirrorWhole(benchmark::State &state)
{
    const int ids[] = {13};
    // The last argument is band_rows = 0; BM_ProcessFrameMirror leaves it at -1, and nothing else
    // differs between the two.
    RunProcessFrame(state, 0, 0, 0, ids, 1, 0);
}

// The same two conversions, YUV420P -> BGR24 -> YUV420P, straight through
// libswscale with the engine's flags.
void BM_SwscaleRoundTrip(benchmark::State &state)
{
    const int w = state.range(0), h = state.range(1);
    YuvFrame frame(w, h);
    FillTestPattern(frame);
    AVPicture rgb;
    avpicture_alloc(&rgb, AV_PIX_FMT_BGR24, w, h);
    // Source and destination sizes are equal, so the picture keeps its size and the work is the
    // change of pixel format. Both contexts are created ahead of the loop to keep their setup out
    // of the timing.
    SwsContext *to = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGR24, SWS_BICUBIC,
                                    nullptr, nullptr, nullptr);
    SwsContext *from = sws_getContext(w, h, AV_PIX_FMT_BGR24, w, h, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                      nullptr, nullptr, nullptr);
    // sws_scale takes arrays of up to four planes; YUV420P uses three, so the last entry is null
    // with line size 0.
    uint8_t *planes[4] = {frame.data(0), frame.data(1), frame.data(2), nullptr};
    int linesizes[4] = {frame.linesize[0], frame.linesize[1], frame.linesize[2], 0};
    for (auto _ : state) {
        sws_scale(to, planes, linesizes, 0, h, rgb.data, rgb.linesize);
        // Writes back into the planes the first conversion read, so the next iteration converts
        // this result again.
        sws_scale(from, rgb.data, rgb.linesize, 0, h, planes, linesizes);
        benchmark::ClobberMemory();
    }
    sws_freeContext(to);
    sws_freeContext(from);
    avpicture_free(&rgb);
    SetSizeLabel(state);
}

// Starts without an arrow because it is used after one: BENCHMARK(BM_ConvertY)->SIZES registers
// BM_ConvertY/1280/720 and BM_ConvertY/1920/1080, the names the ratios below refer to.
#define SIZES Args({1280, 720})->Args({1920, 1080})
BENCHMARK(BM_MemcpyYuvFrame)->SIZES;
BENCHMARK(BM_InPlaceYuvFrame)->SIZES;
BENCHMARK(BM_ConvertY)->SIZES;
BENCHMARK(BM_ConvertUV)->SIZES;
BENCHMARK(BM_ProcessFrameNeutral)->SIZES;
BENCHMARK(BM_ProcessFrameColourOnly)->SIZES;
BENCHMARK(BM_SwscaleRoundTrip)->SIZES;
BENCHMARK(BM_ProcessFrameRoundTrip)->SIZES;
BENCHMARK(BM_ProcessFrameMirror)->Args({1920, 1080})->Args({3840, 2160});
BENCHMARK(BM_ProcessFrameMirrorWhole)->Args({1920, 1080})->Args({3840, 2160});

// The array exists so that its initializers run before main and fill the ratio list. Entries give
// label, numerator, denominator, target and an optional in-place floor. Names in a numerator are
// summed: 300 us for ConvertY plus 150 us for ConvertUV over a 100 us memcpy gives 4.5x, within
// 6.0. A median equal to the target still passes, so 1.0 asks that bands be no slower than the
// whole picture. Names are matched exactly, and one that matches no benchmark is reported as not
// measured and makes the program return 1.
const bool kRatios[] = {
    RegisterRatio({"in-place pass / memcpy of the YUV frame, 1920x1080",
                   {"BM_InPlaceYuvFrame/1920/1080"},
                   {"BM_MemcpyYuvFrame/1920/1080"},
                   0}),
    RegisterRatio({"ConvertY + ConvertUV / memcpy of the YUV frame, 1920x1080",
                   {"BM_ConvertY/1920/1080", "BM_ConvertUV/1920/1080"},
                   {"BM_MemcpyYuvFrame/1920/1080"},
                   6.0,
                   {"BM_InPlaceYuvFrame/1920/1080"}}),
    RegisterRatio({"ConvertY + ConvertUV / memcpy of the YUV frame, 1280x720",
                   {"BM_ConvertY/1280/720", "BM_ConvertUV/1280/720"},
                   {"BM_MemcpyYuvFrame/1280/720"},
                   6.0,
                   {"BM_InPlaceYuvFrame/1280/720"}}),
    RegisterRatio({"ProcessFrame, neutral, empty list / memcpy, 1920x1080",
                   {"BM_ProcessFrameNeutral/1920/1080"},
                   {"BM_MemcpyYuvFrame/1920/1080"},
                   0,
                   {"BM_InPlaceYuvFrame/1920/1080"}}),
    RegisterRatio({"ProcessFrame, colour only / memcpy, 1920x1080",
                   {"BM_ProcessFrameColourOnly/1920/1080"},
                   {"BM_MemcpyYuvFrame/1920/1080"},
                   0,
                   {"BM_InPlaceYuvFrame/1920/1080"}}),
    RegisterRatio({"ProcessFrame round trip / direct libswscale round trip, 1920x1080",
                   {"BM_ProcessFrameRoundTrip/1920/1080"},
                   {"BM_SwscaleRoundTrip/1920/1080"},
                   1.05}),
    RegisterRatio({"ProcessFrame round trip / direct libswscale round trip, 1280x720",
                   {"BM_ProcessFrameRoundTrip/1280/720"},
                   {"BM_SwscaleRoundTrip/1280/720"},
                   1.05}),
    RegisterRatio({"ProcessFrame mirror, bands / whole picture, 1920x1080",
                   {"BM_ProcessFrameMirror/1920/1080"},
                   {"BM_ProcessFrameMirrorWhole/1920/1080"},
                   1.0}),
    RegisterRatio({"ProcessFrame mirror, bands / whole picture, 3840x2160",
                   {"BM_ProcessFrameMirror/3840/2160"},
                   {"BM_ProcessFrameMirrorWhole/3840/2160"},
                   1.0}),
};

} // namespace
