// The effects of the tone, geometric and random families as functions of an
// EffectView: a packed picture of three or four bytes a pixel and an area of
// it. The effect methods call them on their context's working picture, with
// the frame-hook module's rules (the mosaic's grid over the whole picture,
// the mirrors about the picture's centre lines, rand()'s numbers); the frei0r
// plugin calls them on its host's frames, where every effect stays inside its
// area. Internal to the engine, the plugin and their tests.
#pragma once

#include "effect_view.h"
#include "random_source.h"

// Tone effects, on every pixel of the area. An effect given by a pixel rule
// (its registry row) runs the rule's kernel of ToneDsp for the view's pixel
// size on each row of the area.
void PixelRuleArea(const EffectView &v, int effect_id);
// Shade's multipliers are kept in cache, a context whose picture has v's
// height.
void ShadeArea(const EffectView &v, qev_video_effect_t *cache);
// The rows first to last - 1 of the area (inside it) as ShadeArea gives them:
// each row's shade depends on its place in the whole area.
void ShadeAreaRows(const EffectView &v, qev_video_effect_t *cache, int first, int last);

// The mosaic block of the frame-hook module: the longer side of the picture
// over 70, at least 5.
int MosaicBlockSize(int width, int height);
// The largest block the plugin's block size gives.
constexpr int kMaxMosaicBlock = 256;
// A mosaic of block x block pixels over the area alone: the grid starts at the
// area's top-left pixel, and the last band and block are cut at its edges.
// Each block takes the colour of its middle pixel (the later middle along an
// even side). With the whole picture as area and MosaicBlockSize this is the
// module's mosaic.
void MosaicArea(const EffectView &v, int block);

// The mirror line of the mirrors: the module's visit the area's pixels and
// exchange them with their images across the picture's centre line; confined
// to the area, they mirror the area about its own centre line.
enum class MirrorLine { kPicture, kArea };
void HMirrorArea(const EffectView &v, MirrorLine line);
void VMirrorArea(const EffectView &v, MirrorLine line);
// The copy of a picture laid out as dst (its pitch, pixel size and size) from
// src into dst, with dst's area mirrored about its own centre line: in one
// pass the bytes of a copy followed by VMirrorArea(dst, MirrorLine::kArea),
// which leaves every alpha at its place. src and dst do not overlap.
void VMirrorAreaCopy(const uint8_t *src, const EffectView &dst);

// Blinds: white stripes two columns (rows) wide every kBlindPeriod from the
// area's first column (row), whose second column (row) may lie one past the
// area, inside the picture.
constexpr int kBlindPeriod = 12;
void VBlindArea(const EffectView &v);
void HBlindArea(const EffectView &v);
// The stripes' rows of HBlindArea that lie in the picture's rows first to
// last - 1: where the stripes lie depends on the whole area.
void HBlindAreaRows(const EffectView &v, int first, int last);

// Random effects, drawing from random in their fixed order: the oil
// painting four values for every pixel of the area less its two-pixel frame,
// snow and fog one for every pixel of the area. Built for LibcRandom,
// ProcessRandomCopy and FrameRandom.
template <class Random> void OilPaintingArea(const EffectView &v, Random &random);
template <class Random> void SnowArea(const EffectView &v, Random &random);
template <class Random> void FogArea(const EffectView &v, Random &random);

// What the confined form of an effect needs besides the picture.
struct ConfinedRun {
    qev_video_effect_t *cache; // shade's multipliers, for a picture of v's height
    FrameRandom *random;       // the frame's generator
    int mosaic_block;          // in pixels, 1 to kMaxMosaicBlock
};

// An effect confined to the area of any packed picture, as the frei0r plugin
// runs it.
using ConfinedFunction = void (*)(const EffectView &v, const ConfinedRun &run);

namespace confined {
template <int EffectId> void ByPixelRule(const EffectView &v, const ConfinedRun &)
{
    PixelRuleArea(v, EffectId);
}
inline void Shade(const EffectView &v, const ConfinedRun &run) { ShadeArea(v, run.cache); }
inline void OilPainting(const EffectView &v, const ConfinedRun &run)
{
    OilPaintingArea(v, *run.random);
}
inline void Snow(const EffectView &v, const ConfinedRun &run) { SnowArea(v, *run.random); }
inline void Fog(const EffectView &v, const ConfinedRun &run) { FogArea(v, *run.random); }
inline void Mosaic(const EffectView &v, const ConfinedRun &run) { MosaicArea(v, run.mosaic_block); }
inline void HMirror(const EffectView &v, const ConfinedRun &) { HMirrorArea(v, MirrorLine::kArea); }
inline void VMirror(const EffectView &v, const ConfinedRun &) { VMirrorArea(v, MirrorLine::kArea); }
inline void VBlind(const EffectView &v, const ConfinedRun &) { VBlindArea(v); }
inline void HBlind(const EffectView &v, const ConfinedRun &) { HBlindArea(v); }
} // namespace confined

// An effect of the working picture of ctx, as the frame-hook module runs it,
// on the part of the area in the picture's rows first to last - 1: for an
// effect whose every row changes from that row alone, and then the same bytes
// as the whole effect, band after band. ProcessFrame runs effect lists of
// such effects a band of rows at a time, while the band is in cache.
using RowsFunction = void (*)(qev_video_effect_t *ctx, int first, int last);

namespace rows {
template <int EffectId> void ByPixelRule(qev_video_effect_t *ctx, int first, int last)
{
    PixelRuleArea(AreaRows(WorkingPictureView(ctx), first, last), EffectId);
}
// Each row's shade depends on its place in the whole area.
inline void Shade(qev_video_effect_t *ctx, int first, int last)
{
    const EffectView v = WorkingPictureView(ctx);
    const EffectView part = AreaRows(v, first, last);
    if (part.area_height > 0)
        ShadeAreaRows(v, ctx, part.top, part.Bottom());
}
inline void HMirror(qev_video_effect_t *ctx, int first, int last)
{
    HMirrorArea(AreaRows(WorkingPictureView(ctx), first, last), MirrorLine::kPicture);
}
inline void VBlind(qev_video_effect_t *ctx, int first, int last)
{
    VBlindArea(AreaRows(WorkingPictureView(ctx), first, last));
}
inline void HBlind(qev_video_effect_t *ctx, int first, int last)
{
    HBlindAreaRows(WorkingPictureView(ctx), first, last);
}
} // namespace rows
