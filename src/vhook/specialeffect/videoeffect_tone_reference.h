// The tone effects' plain kernels: the reference that every other kernel of
// ToneDsp must match byte for byte. Each works in place on a run of count
// packed pixels, BGR24 (byte 0 blue, 1 green, 2 red) or BGRA (the same and
// alpha, which it keeps), and touches no byte outside it. Internal to the
// engine and its tests.
//
// Most tone effects map each pixel's colour on its own: such an effect is
// given by its pixel rule, a function from one pixel's blue, green and red to
// the new ones, and its kernels for both pixel sizes are RulePixels and
// RulePixelsBgra instantiated with it, and RulePixelsBgraCopy, its copy form
// from a source row into another row. A rule computes in unsigned
// 32-bit integers, which is what the compiler's vectors hold a BGRA pixel's
// channels in, and gives values 0 to 255.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "videoeffect_bgra.h"

namespace tone {

// One pixel's colour, each channel 0 to 255.
struct Bgr {
    uint32_t b, g, r;
};

using PixelRule = Bgr (*)(Bgr);

// v = (30 B + 59 G + 11 R) / 100, truncated, into all three bytes.
constexpr Bgr Gray(Bgr p)
{
    const uint32_t v = (30 * p.b + 59 * p.g + 11 * p.r) / 100;
    return {v, v, v};
}

// White where B + G + R is 333 or more, black below.
constexpr Bgr Woodcarving(Bgr p)
{
    const uint32_t sum = p.b + p.g + p.r;
    const uint32_t v = sum > 332 ? 255 : 0;
    return {v, v, v};
}

// Every byte becomes 255 minus itself.
constexpr Bgr Invert(Bgr p) { return {255 - p.b, 255 - p.g, 255 - p.r}; }

// Old film reads only green. A green of 10 or less turns the pixel gray at that
// value. Otherwise t = G * 0.9 in double precision, blue becomes t truncated
// and green and red t + 25.0 truncated. Since the double nearest 0.9 lies above
// it and integers are exact, G * 0.9 never rounds below the integer 9 G / 10,
// nor up to the next one: (int)(G * 0.9) is exactly 9 G / 10 in integers for
// every byte G, and (int)(G * 0.9 + 25.0) is that plus 25. The integer form
// suits the compiler's vectors; the tests compare it with the double form for
// every G.
constexpr Bgr OldFilm(Bgr p)
{
    const uint32_t g = p.g;
    const uint32_t t = 9 * g / 10;
    const bool dark = g <= 10;
    const uint32_t low = dark ? g : t;
    const uint32_t high = dark ? g : t + 25;
    return {low, high, high};
}

// The rule on count BGR24 pixels in place.
template <PixelRule Rule> void RulePixels(uint8_t *p, int count)
{
    for (int x = 0; x < count; x++) {
        uint8_t *q = p + 3 * x;
        const Bgr out = Rule({q[0], q[1], q[2]});
        q[0] = static_cast<uint8_t>(out.b);
        q[1] = static_cast<uint8_t>(out.g);
        q[2] = static_cast<uint8_t>(out.r);
    }
}

// The rule on count BGRA pixels in place, each a word whose alpha is kept
// (videoeffect_bgra.h).
template <PixelRule Rule> void RulePixelsBgra(uint8_t *p, int count)
{
    for (int x = 0; x < count; x++) {
        const uint32_t w = bgra::LoadPixel(p + 4 * x);
        const Bgr out = Rule({w & 0xFF, w >> 8 & 0xFF, w >> 16 & 0xFF});
        const uint32_t colour = out.b | out.g << 8 | out.r << 16;
        bgra::StorePixel(p + 4 * x, (w & ~bgra::kColourBytes) | colour);
    }
}

// The rule on count BGRA pixels read from src and written to dst, each alpha
// copied unchanged: the in-place kernel's bytes, for a row that is still to be
// copied. src and dst are rows of count pixels that do not overlap.
template <PixelRule Rule> void RulePixelsBgraCopy(const uint8_t *src, uint8_t *dst, int count)
{
    for (int x = 0; x < count; x++) {
        const uint32_t w = bgra::LoadPixel(src + 4 * x);
        const Bgr out = Rule({w & 0xFF, w >> 8 & 0xFF, w >> 16 & 0xFF});
        const uint32_t colour = out.b | out.g << 8 | out.r << 16;
        bgra::StorePixel(dst + 4 * x, (w & ~bgra::kColourBytes) | colour);
    }
}

// Invert flips the colour bytes of a word with one exclusive or, which the
// compiler does not find from the rule: the same bytes, in a quarter of the
// time.
template <> inline void RulePixelsBgra<Invert>(uint8_t *p, int count)
{
    for (int x = 0; x < count; x++)
        bgra::StorePixel(p + 4 * x, bgra::LoadPixel(p + 4 * x) ^ bgra::kColourBytes);
}

template <> inline void RulePixelsBgraCopy<Invert>(const uint8_t *src, uint8_t *dst, int count)
{
    for (int x = 0; x < count; x++)
        bgra::StorePixel(dst + 4 * x, bgra::LoadPixel(src + 4 * x) ^ bgra::kColourBytes);
}

// Shade scales every byte of row y by f = y / E in single precision, where y
// counts from the top of the whole picture and E is the first row below the
// area; the product is single precision too and truncated. f < 1, so the
// product stays below 255.
inline float ShadeFactor(int y, int below)
{
    return static_cast<float>(y) / static_cast<float>(below);
}

inline uint8_t ShadeByte(uint8_t b, float f)
{
    return static_cast<uint8_t>(static_cast<int>(static_cast<float>(b) * f));
}

// Shade of a row by its factor, as defined.
inline void ShadeFactorPixels(uint8_t *p, int count, float f)
{
    const size_t bytes = static_cast<size_t>(count) * 3;
    for (size_t i = 0; i < bytes; i++)
        p[i] = ShadeByte(p[i], f);
}

// Shade of a row by an integer multiplier m that gives ShadeByte's bytes for
// the row's factor (the effect finds one for most rows): b becomes
// (b * m) >> 16.
inline void ShadePixels(uint8_t *p, int count, uint16_t m)
{
    const size_t bytes = static_cast<size_t>(count) * 3;
    for (size_t i = 0; i < bytes; i++)
        p[i] = static_cast<uint8_t>((p[i] * uint32_t{m}) >> 16);
}

// Shade of BGRA pixels: bytes 0, 1 and 2 as above, byte 3 kept.
inline void ShadePixelsBgra(uint8_t *p, int count, uint16_t m)
{
    for (int x = 0; x < count; x++)
        for (int c = 0; c < 3; c++)
            p[4 * x + c] = static_cast<uint8_t>((p[4 * x + c] * uint32_t{m}) >> 16);
}

// Shade of a BGRA row by its factor, as defined.
inline void ShadeFactorPixelsBgra(uint8_t *p, int count, float f)
{
    for (int x = 0; x < count; x++)
        for (int c = 0; c < 3; c++)
            p[4 * x + c] = ShadeByte(p[4 * x + c], f);
}

} // namespace tone
