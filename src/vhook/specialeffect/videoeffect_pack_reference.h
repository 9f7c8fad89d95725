// The plain kernels of PackDsp, between a frei0r host's BGRA pixels and the
// working picture's BGR24, and from the working picture to YUV samples: the
// reference that every other kernel of the table must match. Internal to the
// engine, the plugin and their tests.
#pragma once

#include <cstdint>

#include "videoeffect_dsp.h"

namespace pack {

inline void BgraToBgr(const uint8_t *__restrict bgra, uint8_t *__restrict bgr, int count)
{
    for (int i = 0; i < count; i++) {
        bgr[3 * i + 0] = bgra[4 * i + 0];
        bgr[3 * i + 1] = bgra[4 * i + 1];
        bgr[3 * i + 2] = bgra[4 * i + 2];
    }
}

// out may be alpha: each pixel's alpha is read before that pixel is written.
inline void BgrToBgra(const uint8_t *__restrict bgr, const uint8_t *alpha, uint8_t *out, int count)
{
    for (int i = 0; i < count; i++) {
        const uint8_t a = alpha[4 * i + 3];
        out[4 * i + 0] = bgr[3 * i + 0];
        out[4 * i + 1] = bgr[3 * i + 1];
        out[4 * i + 2] = bgr[3 * i + 2];
        out[4 * i + 3] = a;
    }
}

// out[i], one YUV sample of each of the count BGR24 pixels at bgr, as
// libswscale's x86 converter to YUV 4:2:0 works it out: blue and green
// weighed together and red apart, each sum shifted down 8 bits, their sum 7
// bits more, and the sample's offset added. With the weights of
// videoeffect_conversion.h no step leaves the range of its type, so the vector
// kernels' saturating packs change nothing.
inline void BgrToSamples(const uint8_t *__restrict bgr, uint8_t *__restrict out, int count,
                         const SampleWeights &w)
{
    for (int i = 0; i < count; i++) {
        const uint8_t *p = bgr + 3 * i;
        const int blue_green = (p[0] * w.b + p[1] * w.g) >> 8;
        const int red = (p[2] * w.r) >> 8;
        out[i] = static_cast<uint8_t>(((blue_green + red) >> 7) + w.offset);
    }
}

inline uint8_t RoundedMean(int a, int b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

// The count BGR24 means of pixel pairs 2i, 2i + 1 of two rows: each byte
// the rounded mean of the rounded means of its two columns.
inline void BgrPairMeans(const uint8_t *top, const uint8_t *bottom, uint8_t *__restrict out,
                         int count)
{
    for (int i = 0; i < count; i++)
        for (int c = 0; c < 3; c++) {
            const int left = RoundedMean(top[6 * i + c], bottom[6 * i + c]);
            const int right = RoundedMean(top[6 * i + 3 + c], bottom[6 * i + 3 + c]);
            out[3 * i + c] = RoundedMean(left, right);
        }
}

// The high 16 bits of the product, as pmulhw takes them: rounded down.
inline int HighHalf(int a, int b) { return (a * b) >> 16; }

inline uint8_t ClampToByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Pixel i of a row from YUV, as libswscale's x86 converter from YUV 4:2:0 to
// BGR24 works it out: each sample taken times 8 less its offset, and luma
// plus the chroma terms, each the high half of a product, limited to 0..255.
// Its additions saturate at 16 bits, which these values never reach.
inline void YuvToBgr(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *__restrict bgr,
                     int count, const RgbWeights &w)
{
    for (int i = 0; i < count; i++) {
        const int luma = HighHalf((y[i] << 3) - w.y_offset, w.y);
        const int cu = (u[i / 2] << 3) - 1024, cv = (v[i / 2] << 3) - 1024;
        bgr[3 * i + 0] = ClampToByte(luma + HighHalf(cu, w.ub));
        bgr[3 * i + 1] = ClampToByte(luma + (HighHalf(cu, w.ug) + HighHalf(cv, w.vg)));
        bgr[3 * i + 2] = ClampToByte(luma + HighHalf(cv, w.vr));
    }
}

} // namespace pack
