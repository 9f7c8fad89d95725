// Benchmarks of the effect methods on a working picture, with a memcpy of the
// same picture, an in-place pass over it and a loop of bare rand() calls as
// references in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ratios.h"
#include "videoeffect.h"

// A filled effect context of the benchmark's size (range 0 x range 1).
class BenchPicture {
public:
    explicit BenchPicture(const benchmark::State &state)
        : ctx_(engine_.CreateVideoEffect(state.range(0), state.range(1)))
    {
        uint32_t s = 12345;
        for (size_t i = 0; i < Bytes(); i++) {
            s = s * 1664525u + 1013904223u;
            ctx_->rgb.data[0][i] = static_cast<uint8_t>(s >> 24);
        }
    }
    ~BenchPicture() { engine_.DestroyVideoEffect(ctx_); }
    size_t Bytes() const { return static_cast<size_t>(ctx_->width) * ctx_->height * 3; }
    int Run(CVideoEffect::EffectMethod method) { return (engine_.*method)(ctx_, &ctx_->yuv, 0); }
    qev_video_effect_t *ctx() { return ctx_; }

private:
    CVideoEffect engine_;
    qev_video_effect_t *ctx_;
};

// The reference benchmarks, defined in bench_effects_reference.cpp:
//   BM_MemcpyBgr/W/H      one memcpy of a W x H BGR24 picture
//   BM_InPlaceBgr/W/H     one in-place pass over it, the floor of an in-place
//                         effect (in_place_pass.h)
//   BM_Rand/N             N bare rand() calls; registered for the draw counts
//                         of the random effects at both sizes (W*H and 4*W*H
//                         with the whole picture as area, less the frame).
// The effects themselves are registered from the effect registry in
// bench_effects.cpp, as "BM_GrayEffect/1920/1080" and so on.
