// A packed picture and an area of it, as the effects' area functions take it:
// the engine's working picture (three bytes a pixel, blue, green, red) or a
// frei0r host's BGRA frame (four bytes a pixel, the fourth, alpha, never
// written). The effect methods work on the view of their context's working
// picture; the frei0r plugin also on its host's frames in place. Internal to
// the engine, the plugin and their tests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "videoeffect.h"

struct EffectView {
    uint8_t *data;   // first byte of row 0
    ptrdiff_t pitch; // bytes from one row to the next
    int pixel_size;  // 3 or 4
    int width;       // of the whole picture
    int height;
    int left; // the effect area, inside the picture
    int top;
    int area_width;
    int area_height;

    uint8_t *Row(int y) const { return data + pitch * y; }
    uint8_t *At(int y, int x) const { return Row(y) + static_cast<ptrdiff_t>(pixel_size) * x; }
    int Right() const { return left + area_width; }
    int Bottom() const { return top + area_height; }
};

// The part of v's area in the rows first to last - 1 of the picture, as an
// area of its own (no rows when they miss the area).
inline EffectView AreaRows(EffectView v, int first, int last)
{
    const int top = first > v.top ? first : v.top;
    const int bottom = last < v.Bottom() ? last : v.Bottom();
    v.top = top;
    v.area_height = bottom > top ? bottom - top : 0;
    return v;
}

// The working picture of ctx with ctx's effect area.
inline EffectView WorkingPictureView(const qev_video_effect_t *ctx)
{
    return {ctx->rgb.data[0],
            static_cast<ptrdiff_t>(ctx->width) * 3,
            3,
            ctx->width,
            ctx->height,
            ctx->eleft,
            ctx->etop,
            ctx->ewidth,
            ctx->eheight};
}
