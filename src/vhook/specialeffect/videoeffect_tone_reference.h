// The tone effects' plain per-pixel loops, and entry points that run each of
// their vector versions on a chosen instruction set. The plain loops are the
// reference: the vector versions must leave the very same bytes, which the
// tests check on every instruction set the processor runs. Internal to the
// engine and its tests.
//
// All loops work in place on a run of packed BGR24 pixels (byte 0 blue, 1
// green, 2 red) and touch no byte outside it.
#pragma once

#include <cstddef>
#include <cstdint>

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
// formed in 16 bits, which lets the vectors hold more pixels.
inline void WoodcarvingPixels(uint8_t *p, int count)
{
    for (int x = 0; x < count; x++) {
        const uint16_t sum = static_cast<uint16_t>(p[3 * x] + p[3 * x + 1] + p[3 * x + 2]);
        const uint8_t v = sum > 332 ? 255 : 0;
        p[3 * x] = p[3 * x + 1] = p[3 * x + 2] = v;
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

inline void ShadeBytes(uint8_t *p, size_t count, float f)
{
    for (size_t i = 0; i < count; i++)
        p[i] = ShadeByte(p[i], f);
}

// The instruction sets the area loops are built for, narrowest first.
enum class Simd { kPlain, kSsse3, kAvx2 };

// The widest instruction set this processor runs.
Simd BestSimd();

// The effects' area loops on instruction set simd, which must not be wider
// than BestSimd(). The area has rows rows of cols pixels; its first row starts
// at first and the next ones pitch bytes apart. Shade's area starts at row top
// of the picture.
void GrayArea(Simd simd, uint8_t *first, size_t pitch, int rows, int cols);
void WoodcarvingArea(Simd simd, uint8_t *first, size_t pitch, int rows, int cols);
void OldFilmArea(Simd simd, uint8_t *first, size_t pitch, int rows, int cols);
void ShadeArea(Simd simd, uint8_t *first, size_t pitch, int rows, int cols, int top);

} // namespace tone
