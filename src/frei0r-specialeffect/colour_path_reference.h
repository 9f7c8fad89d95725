// The plain kernels of the colour path (colour_path.h): a pixel, or a chroma
// sample, at a time. Internal to the plugin and its tests.
#pragma once

#include <algorithm>
#include <cstdint>

namespace colour_path {

// BT.601 studio-range luma and chroma weights of blue, green and red in units
// of 2^-16. Each chroma row sums to exactly 0, so that a gray pixel, and any
// average of gray pixels, has the chroma of no colour, 128.
constexpr int kYb = 6416, kYg = 33039, kYr = 16829;
constexpr int kUb = 28784, kUg = -19070, kUr = -9714;
constexpr int kVb = -4681, kVg = -24103, kVr = 28784;
constexpr int kLumaOffset = (16 << 16) + (1 << 15);
// The chroma of the sum of four pixels: the offset of 128 makes the dividend
// positive before the rounding shift, and weights that sum to 0 keep the
// result between 16 and 240.
constexpr int kChromaOffset = ((128 << 16) + (1 << 15)) << 2;

inline uint8_t LumaOf(const uint8_t *p)
{
    return static_cast<uint8_t>((kYb * p[0] + kYg * p[1] + kYr * p[2] + kLumaOffset) >> 16);
}

inline uint8_t ChromaOf(int b, int g, int r, int wb, int wg, int wr)
{
    return static_cast<uint8_t>((wb * b + wg * g + wr * r + kChromaOffset) >> 18);
}

// Luma samples first to count - 1.
inline void LumaFrom(const uint8_t *row, int first, int count, uint8_t *luma)
{
    for (int x = first; x < count; x++)
        luma[x] = LumaOf(row + 4 * x);
}

inline void LumaPixels(const uint8_t *row, int count, uint8_t *luma)
{
    LumaFrom(row, 0, count, luma);
}

// Chroma samples first to the last. The last pixel of an odd width is counted
// twice, which gives the average of the pixels that are there: twice the sum
// over twice the count rounds the same.
inline void ChromaFrom(const uint8_t *row0, const uint8_t *row1, int first, int width, uint8_t *u,
                       uint8_t *v)
{
    auto sample = [&](int cx, int next) {
        const uint8_t *a = row0 + 8 * cx, *b = row0 + 4 * next;
        const uint8_t *c = row1 + 8 * cx, *d = row1 + 4 * next;
        const int sb = a[0] + b[0] + c[0] + d[0];
        const int sg = a[1] + b[1] + c[1] + d[1];
        const int sr = a[2] + b[2] + c[2] + d[2];
        u[cx] = ChromaOf(sb, sg, sr, kUb, kUg, kUr);
        v[cx] = ChromaOf(sb, sg, sr, kVb, kVg, kVr);
    };
    const int pairs = width / 2;
    for (int cx = first; cx < pairs; cx++)
        sample(cx, 2 * cx + 1);
    if (width % 2)
        sample(pairs, width - 1);
}

inline void ChromaRows(const uint8_t *row0, const uint8_t *row1, int width, uint8_t *u, uint8_t *v)
{
    ChromaFrom(row0, row1, 0, width, u, v);
}

// Pixels first to count - 1.
inline void MoveFrom(const uint8_t *in, const uint8_t *before, const uint8_t *after, uint8_t *out,
                     int first, int count)
{
    for (int x = first; x < count; x++) {
        for (int c = 0; c < 3; c++) {
            const int value = in[4 * x + c] + after[3 * x + c] - before[3 * x + c];
            out[4 * x + c] = static_cast<uint8_t>(std::min(std::max(value, 0), 255));
        }
        out[4 * x + 3] = in[4 * x + 3];
    }
}

inline void MovePixels(const uint8_t *in, const uint8_t *before, const uint8_t *after, uint8_t *out,
                       int count)
{
    MoveFrom(in, before, after, out, 0, count);
}

} // namespace colour_path
