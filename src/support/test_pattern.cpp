/*
 * Builds a planar 4:2:0 picture and paints a pattern computed purely from position and t, so equal
 * arguments give equal pictures. Luma and chroma are filled in separate passes, since each chroma
 * sample covers two luma columns and rows.
 */
#include "test_pattern.h"

#include <cmath>

YuvFrame::YuvFrame(int w, int h) : width(w), height(h)
{
    linesize[0] = w;
    // Rounded up so that an odd last column keeps its chroma: a width of 5 gives 3 samples.
    linesize[1] = linesize[2] = (w + 1) / 2;
    // Luma 16 with chroma 128 is limited-range black.
    plane[0].assign(static_cast<size_t>(linesize[0]) * h, 16);
    plane[1].assign(static_cast<size_t>(linesize[1]) * ((h + 1) / 2), 128);
    plane[2].assign(static_cast<size_t>(linesize[2]) * ((h + 1) / 2), 128);
}

namespace {

struct Yuv {
    uint8_t y, u, v;
};

// BT.601 limited-range colours of the bars: white, yellow, cyan, green,
// magenta, red, blue, black.
const Yuv kBars[8] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                      {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};

} // namespace

void FillTestPattern(YuvFrame &frame, int t)
{
    const int w = frame.width, h = frame.height;
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint8_t luma;
            if (y < h / 2) {
                // With w = 320 and t = 0, x = 100 gives 800 / 320 = 2, the cyan bar; every 8 steps
                // of t move the bars by one.
                luma = kBars[(x * 8 / w + t / 8) % 8].y;
            } else {
                // The ramp runs from 16 to at most 234, inside the limited range.
                luma = static_cast<uint8_t>(16 + ((x + t * 4) % w) * 219 / w);
                // A bright diagonal stripe and a checker give edges to the
                // neighbourhood effects.
                if (((x + y + t) / 12) % 8 == 0)
                    luma = 235;
                if (y > h * 3 / 4 && ((x / 16) + (y / 16)) % 2 == 0)
                    luma = static_cast<uint8_t>(luma / 2 + 20);
            }
            frame.plane[0][static_cast<size_t>(y) * frame.linesize[0] + x] = luma;
        }
    }
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    for (int y = 0; y < ch; y++) {
        for (int x = 0; x < cw; x++) {
            uint8_t u, v;
            if (y < h / 4) {
                const Yuv &bar = kBars[(2 * x * 8 / w + t / 8) % 8];
                u = bar.u;
                v = bar.v;
            } else {
                const double angle = 6.283185307179586 * (x + t) / cw;
                // The divisor is larger than any row offset, so the radius stays below 112 and u
                // and v stay within 16 to 240.
                const double radius = 112.0 * (y - h / 4) / (ch - h / 4 + 1);
                u = static_cast<uint8_t>(128 + std::lround(radius * std::cos(angle)));
                v = static_cast<uint8_t>(128 + std::lround(radius * std::sin(angle)));
            }
            frame.plane[1][static_cast<size_t>(y) * frame.linesize[1] + x] = u;
            frame.plane[2][static_cast<size_t>(y) * frame.linesize[2] + x] = v;
        }
    }
}
