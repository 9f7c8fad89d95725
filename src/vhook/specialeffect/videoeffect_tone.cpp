// Tone effects: gray, wood carving, invert, old film and shade. Each recolours
// every pixel of the effect area from that pixel's own blue, green and red
// bytes (shade also from its row), in place, and touches nothing outside the
// area. The effects walk the area's rows and hand each row to the kernel of
// ToneDspTable(); the plain kernels are in videoeffect_tone_reference.h, the
// vector ones in videoeffect_tone_x86.cpp.
#include "videoeffect.h"
#include "videoeffect_dsp.h"
#include "videoeffect_tone_reference.h"

#include <cstddef>

void InitToneDsp(ToneDsp *dsp, unsigned flags)
{
    dsp->gray = tone::GrayPixels;
    dsp->woodcarving = tone::WoodcarvingPixels;
    dsp->invert = tone::InvertPixels;
    dsp->old_film = tone::OldFilmPixels;
    dsp->shade = tone::ShadePixels;
#if VE_ARCH_X86
    InitToneDspX86(dsp, flags);
#else
    (void)flags;
#endif
}

namespace {

// The first byte of row y of the effect area; rows are width * 3 bytes apart.
uint8_t *AreaRow(const qev_video_effect_t *ctx, int y)
{
    const size_t pitch = static_cast<size_t>(ctx->width) * 3;
    return ctx->rgb.data[0] + pitch * y + static_cast<size_t>(ctx->eleft) * 3;
}

void ForEachAreaRow(const qev_video_effect_t *ctx, void (*kernel)(uint8_t *, int))
{
    for (int y = ctx->etop; y < ctx->etop + ctx->eheight; y++)
        kernel(AreaRow(ctx, y), ctx->ewidth);
}

// For row y of an area ending above row below, a multiplier M with (b * M) >>
// 16 equal to ShadeByte(b, f) for every byte b, or -1 if none fits. Except
// where b * y / below is a whole number, the float product truncates to
// floor(b * y / below), so M is the floor or the ceiling of y * 65536 /
// below; where it is whole, the float product may round either way, and some
// rows (about 3 in 1000) fit no M. Every byte is checked, so a multiplier
// found is exact.
int32_t ShadeMultiplier(int y, int below)
{
    const float f = tone::ShadeFactor(y, below);
    const uint32_t floor_m = static_cast<uint32_t>((static_cast<uint64_t>(y) << 16) / below);
    const uint32_t ceil_m = floor_m + 1;
    uint32_t floor_misses = 0, ceil_misses = 0;
    for (uint32_t b = 0; b < 256; b++) {
        const uint32_t want = tone::ShadeByte(static_cast<uint8_t>(b), f);
        floor_misses |= ((b * floor_m) >> 16) ^ want;
        ceil_misses |= ((b * ceil_m) >> 16) ^ want;
    }
    if (floor_misses == 0)
        return static_cast<int32_t>(floor_m);
    if (ceil_misses == 0 && ceil_m <= 0xFFFF)
        return static_cast<int32_t>(ceil_m);
    return -1;
}

// The multipliers of the area's rows, from the context's cache, which is
// worked out again whenever the area's rows differ from those it was made
// for (the fields may be set without SetEffectArea). Null when the area has
// more rows than the picture, which the cache is sized for.
const int32_t *ShadeMultipliers(qev_video_effect_t *ctx)
{
    if (ctx->eheight > ctx->height || !ctx->shade_multipliers)
        return nullptr;
    if (ctx->shade_top != ctx->etop || ctx->shade_height != ctx->eheight) {
        const int below = ctx->etop + ctx->eheight;
        for (int i = 0; i < ctx->eheight; i++)
            ctx->shade_multipliers[i] = ShadeMultiplier(ctx->etop + i, below);
        ctx->shade_top = ctx->etop;
        ctx->shade_height = ctx->eheight;
    }
    return ctx->shade_multipliers;
}

} // namespace

int CVideoEffect::GrayEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return -1;
    ForEachAreaRow(ctx, ToneDspTable().gray);
    return 0;
}

int CVideoEffect::WoodcarvingEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (ctx)
        ForEachAreaRow(ctx, ToneDspTable().woodcarving);
    return 0;
}

int CVideoEffect::InvertEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (ctx)
        ForEachAreaRow(ctx, ToneDspTable().invert);
    return 0;
}

int CVideoEffect::OldFilmEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (ctx)
        ForEachAreaRow(ctx, ToneDspTable().old_film);
    return 0;
}

// Rows with a multiplier go through the kernel, the others through the float
// formula.
int CVideoEffect::ShadeEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return 0;
    const ToneDsp &dsp = ToneDspTable();
    const int32_t *multipliers = ShadeMultipliers(ctx);
    const int below = ctx->etop + ctx->eheight;
    for (int i = 0; i < ctx->eheight; i++) {
        const int y = ctx->etop + i;
        uint8_t *row = AreaRow(ctx, y);
        if (multipliers && multipliers[i] >= 0)
            dsp.shade(row, ctx->ewidth, static_cast<uint16_t>(multipliers[i]));
        else
            tone::ShadeFactorPixels(row, ctx->ewidth, tone::ShadeFactor(y, below));
    }
    return 0;
}
