// Tone effects: the effects given by a pixel rule (gray, wood carving,
// invert, old film, ...) and shade. Each recolours every pixel of the effect
// area from that pixel's own blue, green and red bytes (shade also from its
// row), in place, and touches nothing outside the area. The effects walk the
// area's rows and hand each row to the kernel of ToneDspTable() for the
// view's pixel size; the plain kernels are in videoeffect_tone_reference.h,
// the vector ones in videoeffect_tone_x86.cpp.
#include "effect_area.h"
#include "effect_registry.h"
#include "videoeffect.h"
#include "videoeffect_tone_dsp.h"
#include "videoeffect_tone_reference.h"

#include <cstddef>

void InitToneDsp(ToneDsp *dsp, unsigned flags)
{
    *dsp = {};
    ForEachPixelRuleRow([dsp](auto row) {
        constexpr const EffectInfo &e = kEffectRegistry[decltype(row)::value];
        dsp->rule[e.id] = tone::RulePixels<e.rule>;
        dsp->rule_bgra[e.id] = tone::RulePixelsBgra<e.rule>;
        dsp->rule_bgra_copy[e.id] = tone::RulePixelsBgraCopy<e.rule>;
    });
    dsp->shade = tone::ShadePixels;
    dsp->shade_bgra = tone::ShadePixelsBgra;
#if VE_ARCH_X86
    InitToneDspX86(dsp, flags);
#else
    (void)flags;
#endif
}

namespace {

void ForEachAreaRow(const EffectView &v, void (*kernel)(uint8_t *, int))
{
    for (int y = v.top; y < v.Bottom(); y++)
        kernel(v.At(y, v.left), v.area_width);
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

// The multipliers of the rows top to top + height - 1, from the cache of
// ctx, which is worked out again whenever the rows differ from those it was
// made for. Null when there are more rows than the picture of ctx, which the
// cache is sized for.
const int32_t *ShadeMultipliers(qev_video_effect_t *ctx, int top, int height)
{
    if (!ctx || height > ctx->height || !ctx->shade_multipliers)
        return nullptr;
    if (ctx->shade_top != top || ctx->shade_height != height) {
        const int below = top + height;
        for (int i = 0; i < height; i++)
            ctx->shade_multipliers[i] = ShadeMultiplier(top + i, below);
        ctx->shade_top = top;
        ctx->shade_height = height;
    }
    return ctx->shade_multipliers;
}

} // namespace

void PixelRuleArea(const EffectView &v, int effect_id)
{
    const ToneDsp &dsp = ToneDspTable();
    ForEachAreaRow(v, (v.pixel_size == 4 ? dsp.rule_bgra : dsp.rule)[effect_id]);
}

// Rows with a multiplier go through the kernel, the others through the float
// formula.
void ShadeArea(const EffectView &v, qev_video_effect_t *cache)
{
    ShadeAreaRows(v, cache, v.top, v.Bottom());
}

void ShadeAreaRows(const EffectView &v, qev_video_effect_t *cache, int first, int last)
{
    const ToneDsp &dsp = ToneDspTable();
    const bool bgra = v.pixel_size == 4;
    const auto kernel = bgra ? dsp.shade_bgra : dsp.shade;
    const int32_t *multipliers = ShadeMultipliers(cache, v.top, v.area_height);
    const int below = v.Bottom();
    for (int i = first - v.top; i < last - v.top; i++) {
        const int y = v.top + i;
        uint8_t *row = v.At(y, v.left);
        if (multipliers && multipliers[i] >= 0)
            kernel(row, v.area_width, static_cast<uint16_t>(multipliers[i]));
        else if (bgra)
            tone::ShadeFactorPixelsBgra(row, v.area_width, tone::ShadeFactor(y, below));
        else
            tone::ShadeFactorPixels(row, v.area_width, tone::ShadeFactor(y, below));
    }
}

namespace {

constexpr int kGray = PixelRuleId("gray");
constexpr int kWoodcarving = PixelRuleId("wood carving");
constexpr int kInvert = PixelRuleId("invert");
constexpr int kOldFilm = PixelRuleId("old film");

} // namespace

int CVideoEffect::GrayEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return -1;
    PixelRuleArea(WorkingPictureView(ctx), kGray);
    return 0;
}

int CVideoEffect::WoodcarvingEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (ctx)
        PixelRuleArea(WorkingPictureView(ctx), kWoodcarving);
    return 0;
}

int CVideoEffect::InvertEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (ctx)
        PixelRuleArea(WorkingPictureView(ctx), kInvert);
    return 0;
}

int CVideoEffect::OldFilmEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (ctx)
        PixelRuleArea(WorkingPictureView(ctx), kOldFilm);
    return 0;
}

int CVideoEffect::ShadeEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (ctx)
        ShadeArea(WorkingPictureView(ctx), ctx);
    return 0;
}
