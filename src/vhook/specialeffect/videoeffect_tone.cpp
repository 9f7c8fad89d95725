// Tone effects: gray, wood carving, invert, old film and shade. Each recolours
// every pixel of the effect area from that pixel's own blue, green and red
// bytes (shade also from its row), in place, and touches nothing outside the
// area.
//
// The area loops are plain so that GCC vectorises them at -O3; each is built
// for a vector extension and for the baseline, and the processor picks one at
// load time. All versions give the very bytes of the formulas. Loops over the
// bytes of a row use AVX2. Loops that split pixels into their three channels
// use AVX: GCC builds that split from byte shuffles, which AVX2 cannot do
// across the two halves of its 256-bit vectors, and the 128-bit form measured
// faster.
#include "videoeffect.h"

#include <cstddef>

#define VE_CLONES_AVX2 __attribute__((target_clones("avx2", "default")))
#define VE_CLONES_AVX __attribute__((target_clones("avx", "default")))

namespace {

// The effect area of a working picture: its first byte, the distance between
// rows (width * 3, the picture's row pitch) and its size in pixels.
struct Area {
    uint8_t *first;
    size_t pitch;
    int rows;
    int cols;
};

Area EffectArea(const qev_video_effect_t *ctx)
{
    const size_t pitch = static_cast<size_t>(ctx->width) * 3;
    return {ctx->rgb.data[0] + pitch * ctx->etop + static_cast<size_t>(ctx->eleft) * 3, pitch,
            ctx->eheight, ctx->ewidth};
}

// v = (30 B + 59 G + 11 R) / 100: the weight 30 falls on byte 0 (blue).
VE_CLONES_AVX void GrayArea(uint8_t *first, size_t pitch, int rows, int cols)
{
    for (int y = 0; y < rows; y++) {
        uint8_t *p = first + pitch * y;
        for (int x = 0; x < cols; x++) {
            const unsigned v = (30u * p[3 * x] + 59u * p[3 * x + 1] + 11u * p[3 * x + 2]) / 100u;
            p[3 * x] = p[3 * x + 1] = p[3 * x + 2] = static_cast<uint8_t>(v);
        }
    }
}

// White where B + G + R is 333 or more, black below. The sum, at most 765, is
// formed in 16 bits, which lets the vectors hold more pixels.
VE_CLONES_AVX2 void WoodcarvingArea(uint8_t *first, size_t pitch, int rows, int cols)
{
    for (int y = 0; y < rows; y++) {
        uint8_t *p = first + pitch * y;
        for (int x = 0; x < cols; x++) {
            const uint16_t sum = static_cast<uint16_t>(p[3 * x] + p[3 * x + 1] + p[3 * x + 2]);
            const uint8_t v = sum > 332 ? 255 : 0;
            p[3 * x] = p[3 * x + 1] = p[3 * x + 2] = v;
        }
    }
}

// Every byte of the area's rows becomes 255 minus itself.
VE_CLONES_AVX2 void InvertArea(uint8_t *first, size_t pitch, int rows, int cols)
{
    const size_t bytes = static_cast<size_t>(cols) * 3;
    for (int y = 0; y < rows; y++) {
        uint8_t *p = first + pitch * y;
        for (size_t i = 0; i < bytes; i++)
            p[i] = static_cast<uint8_t>(255 - p[i]);
    }
}

// Old film reads only green. A green of 10 or less turns the pixel gray at that
// value. Otherwise t = G * 0.9 in double precision, blue becomes t truncated
// and green and red t + 25.0 truncated. Since the double nearest 0.9 lies above
// it and integers are exact, G * 0.9 never rounds below the integer 9 G / 10,
// nor up to the next one: (int)(G * 0.9) is exactly 9 G / 10 in integers for
// every byte G, and (int)(G * 0.9 + 25.0) is that plus 25. The integer form,
// in 16 bits (9 G is at most 2295), vectorises; the tests compare it with the
// double form for every G.
VE_CLONES_AVX void OldFilmArea(uint8_t *first, size_t pitch, int rows, int cols)
{
    for (int y = 0; y < rows; y++) {
        uint8_t *p = first + pitch * y;
        for (int x = 0; x < cols; x++) {
            const uint16_t g = p[3 * x + 1];
            const uint16_t t = static_cast<uint16_t>(9 * g) / 10;
            const bool dark = g <= 10;
            p[3 * x] = static_cast<uint8_t>(dark ? g : t);
            p[3 * x + 1] = p[3 * x + 2] = static_cast<uint8_t>(dark ? g : t + 25);
        }
    }
}

// Shade scales every byte of row y by f = y / E in single precision, where y
// counts from the top of the whole picture and E is the first row below the
// area; the product is single precision too and truncated. f < 1, so the
// product stays below 255.
VE_CLONES_AVX2 void ShadeArea(uint8_t *first, size_t pitch, int rows, int cols, int top)
{
    const float below = static_cast<float>(top + rows);
    const size_t bytes = static_cast<size_t>(cols) * 3;
    for (int y = 0; y < rows; y++) {
        uint8_t *p = first + pitch * y;
        const float f = static_cast<float>(top + y) / below;
        for (size_t i = 0; i < bytes; i++)
            p[i] = static_cast<uint8_t>(static_cast<int>(static_cast<float>(p[i]) * f));
    }
}

} // namespace

int CVideoEffect::GrayEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return -1;
    const Area a = EffectArea(ctx);
    GrayArea(a.first, a.pitch, a.rows, a.cols);
    return 0;
}

int CVideoEffect::WoodcarvingEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return 0;
    const Area a = EffectArea(ctx);
    WoodcarvingArea(a.first, a.pitch, a.rows, a.cols);
    return 0;
}

int CVideoEffect::InvertEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return 0;
    const Area a = EffectArea(ctx);
    InvertArea(a.first, a.pitch, a.rows, a.cols);
    return 0;
}

int CVideoEffect::OldFilmEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return 0;
    const Area a = EffectArea(ctx);
    OldFilmArea(a.first, a.pitch, a.rows, a.cols);
    return 0;
}

int CVideoEffect::ShadeEffect(qev_video_effect_t *ctx, AVPicture *, int)
{
    if (!ctx)
        return 0;
    const Area a = EffectArea(ctx);
    ShadeArea(a.first, a.pitch, a.rows, a.cols, ctx->etop);
    return 0;
}
