// The geometric effects' plain kernels: the reference that every other kernel
// of GeometricDsp must match byte for byte. Internal to the engine and its
// tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "videoeffect_bgra.h"

namespace geometric {

// Exchanges count pixels of two runs that do not overlap.
inline void SwapPixels(uint8_t *__restrict a, uint8_t *__restrict b, int count)
{
    const size_t bytes = static_cast<size_t>(count) * 3;
    for (size_t i = 0; i < bytes; i++) {
        const uint8_t t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

// Reverses the order of the bytes of every pixel of a run: blue and red trade
// places.
inline void SwapBlueRed(uint8_t *p, int count)
{
    for (int k = 0; k < count; k++) {
        const uint8_t b = p[3 * k], g = p[3 * k + 1], r = p[3 * k + 2];
        p[3 * k] = r;
        p[3 * k + 1] = g;
        p[3 * k + 2] = b;
    }
}

// Exchanges the pixels of two runs of count pixels that do not overlap, the
// first pixel of one with the last of the other, and so on. The bytes are
// exchanged in reverse order, which puts every pixel in its mirror place with
// its own bytes reversed, and then each pixel's bytes are turned back.
inline void SwapMirroredPixels(uint8_t *__restrict a, uint8_t *__restrict b, int count)
{
    const size_t bytes = static_cast<size_t>(count) * 3;
    for (size_t i = 0; i < bytes; i++) {
        const uint8_t t = a[i];
        a[i] = b[bytes - 1 - i];
        b[bytes - 1 - i] = t;
    }
    SwapBlueRed(a, count);
    SwapBlueRed(b, count);
}

using bgra::ColourOnto;
using bgra::LoadPixel;
using bgra::StorePixel;

inline void SwapPixelsBgra(uint8_t *__restrict a, uint8_t *__restrict b, int count)
{
    for (int i = 0; i < count; i++) {
        const uint32_t wa = LoadPixel(a + 4 * i), wb = LoadPixel(b + 4 * i);
        StorePixel(a + 4 * i, ColourOnto(wb, wa));
        StorePixel(b + 4 * i, ColourOnto(wa, wb));
    }
}

inline void SwapMirroredPixelsBgra(uint8_t *__restrict a, uint8_t *__restrict b, int count)
{
    for (int i = 0; i < count; i++) {
        uint8_t *pb = b + 4 * (count - 1 - i);
        const uint32_t wa = LoadPixel(a + 4 * i), wb = LoadPixel(pb);
        StorePixel(a + 4 * i, ColourOnto(wb, wa));
        StorePixel(pb, ColourOnto(wa, wb));
    }
}

inline void CopyColourBgra(uint8_t *__restrict dst, const uint8_t *__restrict src, int count)
{
    for (int i = 0; i < count; i++)
        StorePixel(dst + 4 * i, ColourOnto(LoadPixel(src + 4 * i), LoadPixel(dst + 4 * i)));
}

inline void ExchangeColoursBgra(uint8_t *__restrict to_a, uint8_t *__restrict to_b,
                                const uint8_t *__restrict from_a, const uint8_t *__restrict from_b,
                                int count)
{
    for (int i = 0; i < count; i++) {
        const uint32_t wa = LoadPixel(from_a + 4 * i), wb = LoadPixel(from_b + 4 * i);
        StorePixel(to_a + 4 * i, ColourOnto(wb, wa));
        StorePixel(to_b + 4 * i, ColourOnto(wa, wb));
    }
}

} // namespace geometric
