// The effect engine: the class CVideoEffect and its effect context
// qev_video_effect_t.
//
// The engine object holds only a validity flag and one saved buffer pointer;
// every setting, picture and cache lives in the effect context that
// CreateVideoEffect returns and every other method takes as its first argument.
#pragma once

#include <cstdint>

#include "avpicture.h"

struct SwsContext;
struct OddRowEnds;

// Marks what the frame-hook module exports; everything else is built hidden.
#define VE_EXPORT __attribute__((visibility("default")))

// The longest effect list: a context holds at most this many effect ids.
// (The ids themselves are counted by kEffectIdCount in effect_registry.h.)
constexpr int kMaxEffectListLength = 17;

struct qev_video_effect_t {
    AVPicture rgb; // working picture, packed BGR24, rows width * 3 bytes apart
    AVPicture yuv; // YUV 4:2:0; during frames it describes the caller's planes
    int width;
    int height;
    int brightness;
    int contrast;
    int saturation;
    int special_effect_type; // 0 to 100, stored only
    int etop;
    int eleft;
    int ewidth;
    int eheight;
    int effects[kMaxEffectListLength]; // effect ids in order of application
    int effect_count;                  // valid entries of effects, 0 to 17
    int cpu_flag;                      // libswscale flags of both conversions
    SwsContext *to_rgb_ctx;            // YUV420P -> BGR24
    SwsContext *from_rgb_ctx;          // BGR24 -> YUV420P

    // Scratch BGR24 picture whose rows are padded to a multiple of 16 pixels,
    // allocated only when width is not a multiple of 8. libswscale's SIMD
    // YUV420P->BGR24 converters store whole blocks of pixels and leave the last
    // width % 8 columns of packed rows unwritten where the row has no room for
    // them, so the frame is converted into this picture and its rows copied
    // into rgb. For an odd width the way back starts here too, from the rows
    // of rgb with their last pixel repeated into the padding.
    AVPicture rgb_padded;
    // For an odd width: whether the YUV420P->BGR24 converter leaves the last
    // pixel of a row unwritten, and the conversion that then writes it
    // (packed_conversion.h). Null for an even width.
    OddRowEnds *to_rgb_ends;

    // Shade's integer multipliers for the rows of the effect area, one entry
    // per picture row, and the rows of the area they were worked out for: from
    // shade_top, shade_height rows (0: none yet). ShadeEffect works them out
    // again when the area's rows change.
    int32_t *shade_multipliers;
    int shade_top;
    int shade_height;

    // The mosaic's block in pixels; 0: MosaicBlockSize, the longer side over 70.
    int mosaic_block;

    // For an effect list whose effects change each row from that row alone:
    // how many rows at a time go into the working picture and through the
    // effects, so that they are still in cache for the next effect; an even
    // number, or 0 for the whole picture at once. The same bytes either way.
    int band_rows;

    // Whether the way back to YUV 4:2:0 of an even width goes through
    // BgrToYuv420 (videoeffect_conversion.h), which gives libswscale's bytes where
    // OwnConversionMatches found them for the flags in own_from_rgb_flag:
    // 1 yes, 0 no, -1 not asked yet.
    int own_from_rgb;
    int own_from_rgb_flag;
    // The same for the way into the working picture, YuvToBgrRows, for a
    // width that is a multiple of 8 (OwnWayInMatches).
    int own_to_rgb;
    int own_to_rgb_flag;
};

class VE_EXPORT CVideoEffect {
public:
    // The common signature of the effect methods.
    typedef int (CVideoEffect::*EffectMethod)(qev_video_effect_t *ctx, AVPicture *picture,
                                              int flag);

    CVideoEffect();
    virtual ~CVideoEffect();

    // Makes an effect context for frames of width x height pixels: the whole
    // frame as effect area, an empty effect list, neutral colours. Returns null
    // when the size is not positive, an allocation fails, or this engine's
    // previous context is still alive.
    qev_video_effect_t *CreateVideoEffect(int width, int height);
    // Frees the context and everything it owns, and leaves the engine unusable:
    // ProcessFrame refuses every frame afterwards.
    void DestroyVideoEffect(qev_video_effect_t *ctx);

    int SetEffectParameter(qev_video_effect_t *ctx, int brightness, int contrast, int saturation);
    int SetSpecialEffectType(qev_video_effect_t *ctx, int type);
    int SetCpuFlag(qev_video_effect_t *ctx, int flags);
    int SetEffectArea(qev_video_effect_t *ctx, int left, int top, int width, int height);
    // Returns 1 on success and 0 on refusal (count outside 0 to
    // kMaxEffectListLength, null list or context); a refusal empties the effect list.
    int SetSpecialEffectArray(qev_video_effect_t *ctx, const int *effects, int count);
    // The mosaic's blocks: block x block pixels from the picture's top-left
    // corner; 0 (the default) for the longer side over 70, at least 5. A block
    // larger than the picture makes the picture one block. Returns -1 for a
    // negative block or a null context, which keep the block they had.
    int SetMosaicBlockSize(qev_video_effect_t *ctx, int block);

    // Adjusts the colours of a YUV 4:2:0 frame of the context's size in place
    // and, with a non-empty effect list, runs it through the working picture and
    // the listed effects. The chroma planes share uv_linesize. Returns 0, or -1
    // when refused.
    int ProcessFrame(qev_video_effect_t *ctx, uint8_t *y, uint8_t *u, uint8_t *v, int y_linesize,
                     int uv_linesize, int flag);

    // Colour adjustment of the YUV 4:2:0 planes of picture.
    int YUVColorAdjust(qev_video_effect_t *ctx, AVPicture *picture);
    void ConvertY(uint8_t *plane, int width, int height, int linesize, int brightness, int factor);
    void ConvertUV(uint8_t *u, uint8_t *v, int width, int height, int linesize, int factor1,
                   int factor2);

    // Effect methods, working in place on ctx->rgb inside the effect area.
    // Tone effects.
    int GrayEffect(qev_video_effect_t *ctx, AVPicture *picture, int flag);
    int WoodcarvingEffect(qev_video_effect_t *ctx, AVPicture *picture, int flag);
    int InvertEffect(qev_video_effect_t *ctx, AVPicture *picture, int flag);
    int OldFilmEffect(qev_video_effect_t *ctx, AVPicture *picture, int flag);
    int ShadeEffect(qev_video_effect_t *ctx, AVPicture *picture, int flag);
    // Neighbourhood effects.
    int LinedrawingEffect(qev_video_effect_t *ctx, AVPicture *picture, int flag);
    int EmbossmentEffect(qev_video_effect_t *ctx, AVPicture *picture, int flag);
    int CarveEffect(qev_video_effect_t *ctx, AVPicture *picture, int flag);
    int SideGrandEffect(qev_video_effect_t *ctx, AVPicture *picture, int flag);
    int SoftnessEffect(qev_video_effect_t *ctx, AVPicture *picture, int flag);
    // Random effects.
    int Oil_PaintingEffect(qev_video_effect_t *ctx, AVPicture *picture, int flag);
    int SnowEffect(qev_video_effect_t *ctx, AVPicture *picture, int flag);
    int FogEffect(qev_video_effect_t *ctx, AVPicture *picture, int flag);
    // Geometric and pattern effects.
    int MosaicEffect(qev_video_effect_t *ctx, AVPicture *picture, int flag);
    int HMirrorTransEffect(qev_video_effect_t *ctx, AVPicture *picture, int flag);
    int VMirrorTransEffect(qev_video_effect_t *ctx, AVPicture *picture, int flag);
    int VBlindEffect(qev_video_effect_t *ctx, AVPicture *picture, int flag);
    int HBlindEffect(qev_video_effect_t *ctx, AVPicture *picture, int flag);

private:
    bool m_bValid;
    uint8_t *m_pYuvBuffer;
};
