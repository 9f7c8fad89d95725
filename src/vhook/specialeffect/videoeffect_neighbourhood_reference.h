// The neighbourhood effects' plain kernels: the reference that every other
// kernel of NeighbourhoodDsp must match byte for byte. Internal to the engine
// and its tests.
#pragma once

#include <algorithm>
#include <cstdint>

namespace neighbourhood {

inline uint8_t Min8(uint8_t a, uint8_t b) { return a < b ? a : b; }
inline uint8_t Max8(uint8_t a, uint8_t b) { return a > b ? a : b; }

inline int PixelSum(const uint8_t *p) { return p[0] + p[1] + p[2]; }

inline void SetGray(uint8_t *p, uint8_t v) { p[0] = p[1] = p[2] = v; }

inline void BrightnessNumbers(const uint8_t *p, uint8_t *v, int count)
{
    for (int i = 0; i < count; i++)
        v[i] = static_cast<uint8_t>(PixelSum(p + 3 * i) / 3);
}

inline void SumNumbers(const uint8_t *p, uint16_t *v, int count)
{
    for (int i = 0; i < count; i++)
        v[i] = static_cast<uint16_t>(PixelSum(p + 3 * i));
}

// True when two brightnesses differ by at most 15.
inline bool Near(uint8_t a, uint8_t b) { return Max8(a, b) - Min8(a, b) <= 15; }

// Black where the brightness differs by more than 15 from the right
// neighbour's or the lower-right neighbour's, else white.
inline void LinedrawingPixels(const uint8_t *here, const uint8_t *below, uint8_t *row, int count)
{
    for (int i = 0; i < count; i++) {
        const bool near = Near(here[i], here[i + 1]) && Near(here[i], below[i + 1]);
        SetGray(row + 3 * i, near ? 255 : 0);
    }
}

// 2 S - S(right) - S(below), limited to 0..255: a pixel darker than the mean of
// its two neighbours turns black.
inline void SideReliefPixels(const uint16_t *here, const uint16_t *below, uint8_t *row, int count)
{
    for (int i = 0; i < count; i++) {
        const int v = 2 * here[i] - here[i + 1] - below[i];
        SetGray(row + 3 * i, static_cast<uint8_t>(std::min(std::max(v, 0), 255)));
    }
}

// The relief mapping of embossment and carve for a channel value a against
// the neighbour's b: the magnitude of d + 140 for d = a - b, limited to
// 64..255. Worked out in bytes so that the loop vectorises 16 channels wide:
//   a >= b: d + 140 = (a - b) + 140, limited to 255;
//   a < b:  |d + 140| = |140 - (b - a)|, raised to 64.
// Only one of the two differences is non-zero, and the other case then gives
// 140, so their sum less 140 is the value of the case that holds.
inline uint8_t Relief(uint8_t a, uint8_t b)
{
    const uint8_t low = Min8(a, b);
    const uint8_t up = a - low;   // d when d >= 0, else 0
    const uint8_t down = b - low; // -d when d < 0, else 0
    const uint8_t brighter = Min8(up, 115) + 140;
    const uint8_t darker = Max8(Max8(down, 140) - Min8(down, 140), 64);
    return static_cast<uint8_t>(brighter + darker - 140);
}

// A channel sits at the same byte offset in both rows, so the rows are plain
// byte runs here; restrict says they do not overlap, which lets the compiler
// vectorise the loop.
inline void ReliefBytes(uint8_t *__restrict row, const uint8_t *__restrict neighbour, int count)
{
    for (int i = 0; i < count; i++)
        row[i] = Relief(row[i], neighbour[i]);
}

// Softness of count pixels from row. The row above already holds new values,
// and so does the left neighbour, whose value is carried in `left`. `pair`
// carries the rest of the window's left and middle columns, so that each
// pixel adds only its right column. The three channels are independent chains
// and run side by side; each pixel waits for its left neighbour's new value,
// so the loop does not vectorise.
inline void SoftnessPixels(const uint8_t *__restrict up, uint8_t *__restrict row,
                           const uint8_t *__restrict down, int count)
{
    if (count <= 0)
        return;
    unsigned left[3], pair[3];
    for (int c = 0; c < 3; c++) {
        const int i = c - 3;
        left[c] = row[i];
        pair[c] = up[i] + down[i] + up[i + 3] + row[i + 3] + down[i + 3];
    }
    for (int x = 0; x < count; x++) {
        for (int c = 0; c < 3; c++) {
            const int i = 3 * x + c;
            const unsigned right = up[i + 3] + row[i + 3] + down[i + 3];
            const unsigned v = (pair[c] + right + left[c]) / 9u;
            pair[c] = up[i] + down[i] + right;
            row[i] = static_cast<uint8_t>(v);
            left[c] = v;
        }
    }
}

} // namespace neighbourhood
