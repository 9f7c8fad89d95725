// The tone effects' plain kernels: the reference that every other kernel of
// ToneDsp must match byte for byte. Each works in place on a run of count
// packed BGR24 pixels (byte 0 blue, 1 green, 2 red) and touches no byte
// outside it. Internal to the engine and its tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "videoeffect_bgra.h"

namespace tone {

// v = (30 B + 59 G + 11 R) / 100, truncated, into all three bytes.
inline void GrayPixels(uint8_t *p, int count)
{
    for (int x = 0; x < count; x++) {
        const unsigned v = (30u * p[3 * x] + 59u * p[3 * x + 1] + 11u * p[3 * x + 2]) / 100u;
        p[3 * x] = p[3 * x + 1] = p[3 * x + 2] = static_cast<uint8_t>(v);
    }
}

// White where B + G + R is 333 or more, black below. The sum, at most 765, is
// formed in 16 bits, which lets the compiler's vectors hold more pixels.
inline void WoodcarvingPixels(uint8_t *p, int count)
{
    for (int x = 0; x < count; x++) {
        const uint16_t sum = static_cast<uint16_t>(p[3 * x] + p[3 * x + 1] + p[3 * x + 2]);
        const uint8_t v = sum > 332 ? 255 : 0;
        p[3 * x] = p[3 * x + 1] = p[3 * x + 2] = v;
    }
}

// Every byte becomes 255 minus itself.
inline void InvertPixels(uint8_t *p, int count)
{
    const size_t bytes = static_cast<size_t>(count) * 3;
    for (size_t i = 0; i < bytes; i++)
        p[i] = static_cast<uint8_t>(255 - p[i]);
}

// Old film reads only green. A green of 10 or less turns the pixel gray at that
// value. Otherwise t = G * 0.9 in double precision, blue becomes t truncated
// and green and red t + 25.0 truncated. Since the double nearest 0.9 lies above
// it and integers are exact, G * 0.9 never rounds below the integer 9 G / 10,
// nor up to the next one: (int)(G * 0.9) is exactly 9 G / 10 in integers for
// every byte G, and (int)(G * 0.9 + 25.0) is that plus 25. The integer form,
// in 16 bits (9 G is at most 2295), suits the compiler's vectors; the tests
// compare it with the double form for every G.
inline void OldFilmPixels(uint8_t *p, int count)
{
    for (int x = 0; x < count; x++) {
        const uint16_t g = p[3 * x + 1];
        const uint16_t t = static_cast<uint16_t>(9 * g) / 10;
        const bool dark = g <= 10;
        p[3 * x] = static_cast<uint8_t>(dark ? g : t);
        p[3 * x + 1] = p[3 * x + 2] = static_cast<uint8_t>(dark ? g : t + 25);
    }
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

// The same for BGRA pixels: bytes 0, 1 and 2 as above, byte 3 kept, each
// pixel a word (videoeffect_bgra.h).
using bgra::kColourBytes;
using bgra::LoadPixel;
using bgra::StorePixel;

// Byte value v in the three colour bytes of word w, w's alpha kept.
inline uint32_t GrayWord(uint32_t w, uint32_t v) { return (w & ~kColourBytes) | v * 0x010101u; }

inline void GrayPixelsBgra(uint8_t *p, int count)
{
    for (int x = 0; x < count; x++) {
        const uint32_t w = LoadPixel(p + 4 * x);
        const uint32_t v =
            (30u * (w & 0xFF) + 59u * (w >> 8 & 0xFF) + 11u * (w >> 16 & 0xFF)) / 100u;
        StorePixel(p + 4 * x, GrayWord(w, v));
    }
}

inline void WoodcarvingPixelsBgra(uint8_t *p, int count)
{
    for (int x = 0; x < count; x++) {
        const uint32_t w = LoadPixel(p + 4 * x);
        const uint32_t sum = (w & 0xFF) + (w >> 8 & 0xFF) + (w >> 16 & 0xFF);
        StorePixel(p + 4 * x, GrayWord(w, sum > 332 ? 255u : 0u));
    }
}

inline void InvertPixelsBgra(uint8_t *p, int count)
{
    for (int x = 0; x < count; x++)
        StorePixel(p + 4 * x, LoadPixel(p + 4 * x) ^ kColourBytes);
}

inline void OldFilmPixelsBgra(uint8_t *p, int count)
{
    for (int x = 0; x < count; x++) {
        const uint32_t w = LoadPixel(p + 4 * x);
        const uint32_t g = w >> 8 & 0xFF;
        const uint32_t t = 9 * g / 10;
        const bool dark = g <= 10;
        const uint32_t low = dark ? g : t;
        const uint32_t high = dark ? g : t + 25;
        StorePixel(p + 4 * x, (w & ~kColourBytes) | low | high << 8 | high << 16);
    }
}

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
