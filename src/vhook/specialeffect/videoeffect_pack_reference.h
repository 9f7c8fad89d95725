// The plain kernels of PackDsp, between a frei0r host's BGRA pixels and the
// working picture's BGR24: the reference that every other kernel of the table
// must match. Internal to the engine, the plugin and their tests.
#pragma once

#include <cstdint>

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

} // namespace pack
